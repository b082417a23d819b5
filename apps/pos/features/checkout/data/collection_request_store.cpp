/*
 * Keeps payment requests in the journal in sealed form: the cipher seals the request text, and the
 * result travels with a digest as a JSON envelope in the command's sealedRequest. Opening goes the
 * other way and checks the envelope's shape and digest before it calls the cipher. Every seal
 * brings a key reference that has to be forgotten in the end: prepare does so when its own
 * envelope is not the one standing, acknowledge and refuse once the journal call has succeeded.
 */
#include "apps/pos/features/checkout/data/collection_request_store.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/security/recovery_cipher.h"

namespace pos {
namespace {

// Compared with QString::size, which counts UTF-16 units: 13000 still passes, 13001 is refused
// before parsing.
constexpr qsizetype kMaxEnvelopeCharacters = 13000;

// Forgetting never fails the operation around it.
QCoro::Task<> forgetQuietly(std::shared_ptr<RecoveryCipher> cipher, QString keyReference) {
  try {
    QCoro::Task<> forgetting = cipher->forget(keyReference);
    co_await forgetting;
  } catch (...) {
  }
}

// The key of a resolved command's envelope; a command without a readable envelope has none.
QCoro::Task<> forgetEnvelopeKey(std::shared_ptr<RecoveryCipher> cipher, QString envelopeText) {
  // Stays unset when the text does not parse as an envelope, and the cipher is then not called at
  // all.
  std::optional<QString> keyReference;
  try {
    keyReference = CollectionRequestEnvelope::fromText(envelopeText).keyReference;
  } catch (...) {
  }
  if (!keyReference) co_return;
  QCoro::Task<> forgetting = forgetQuietly(std::move(cipher), *keyReference);
  co_await forgetting;
}

// Shared by open and by the repeat check in prepare. Throws when the command, the envelope or the
// digest does not hold, before anything is decrypted.
QCoro::Task<CollectionRequest> openWith(std::shared_ptr<RecoveryCipher> cipher,
                                        CollectionCommand command) {
  validateCollectionCommand(command);
  const CollectionRequestEnvelope envelope =
      CollectionRequestEnvelope::fromText(command.sealedRequest);
  if (checkoutSha256Hex(envelope.ciphertext) != envelope.digest)
    throw PosFormatError(QStringLiteral("Original request integrity mismatch"));
  // Must yield the same text as in prepare, where the command does not yet carry this envelope;
  // the binding therefore must not depend on sealedRequest.
  const QString binding = collectionCommandBinding(command);
  SealedRecoveryPayload payload(envelope.keyReference, envelope.nonce, envelope.ciphertext);
  QCoro::Task<QString> opening = cipher->open(payload, binding);
  QString text = co_await opening;
  co_return CollectionRequest::restore(command, text);
}

}  // namespace

// Writes exactly the five members fromText counts; a sixth would make every new envelope
// unreadable there.
QString CollectionRequestEnvelope::toText() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = 1;
  out["digest"] = toUtf8String(digest);
  out["key"] = toUtf8String(keyReference);
  out["nonce"] = toUtf8String(nonce);
  out["ciphertext"] = toUtf8String(ciphertext);
  return fromUtf8String(posCompactJson(out));
}

CollectionRequestEnvelope CollectionRequestEnvelope::fromText(const QString& text) {
  if (text.isEmpty() || text.size() > kMaxEnvelopeCharacters)
    throw PosFormatError(QStringLiteral("Original request unavailable"));
  const auto decoded = posParseJson(text.toUtf8());
  const auto fail = [] {
    throw PosFormatError(QStringLiteral("Unsupported original request envelope"));
  };
  // The exact count rejects surplus members, and the checks below reject missing ones.
  if (!decoded || !decoded->is_object() || decoded->size() != 5) fail();
  const nlohmann::ordered_json* version = checkoutMember(*decoded, "version");
  const auto digest = checkoutStrictText(*decoded, "digest");
  const auto key = checkoutStrictText(*decoded, "key");
  const auto nonce = checkoutStrictText(*decoded, "nonce");
  const auto ciphertext = checkoutStrictText(*decoded, "ciphertext");
  // The key reference must have the form of a hex digest, like the digest itself; nonce and
  // ciphertext get no check of their content here.
  if (!version || checkoutStrictInteger(*version, 1, 1) != 1 || !digest ||
      !isCheckoutHexDigest(*digest) || !key || !isCheckoutHexDigest(*key) || !nonce || !ciphertext)
    fail();
  return {*digest, *key, *nonce, *ciphertext};
}

CollectionRequestStore::CollectionRequestStore(std::shared_ptr<CollectionCommandJournal> journal,
                                               std::shared_ptr<RecoveryCipher> cipher)
    : journal_(std::move(journal)), cipher_(std::move(cipher)) {
  if (!journal_ || !cipher_)
    throw PosArgumentError(QStringLiteral("A journal and a recovery cipher are required"));
}

QCoro::Task<CollectionCommand> CollectionRequestStore::prepare(CollectionRequest request) {
  auto journal = journal_;
  auto cipher = cipher_;
  const CollectionCommand command = request.command();
  validateCollectionCommand(command);

  // The seal, with its write and read-back of the key, ends before the journal transaction.
  const QString binding = collectionCommandBinding(command);
  QCoro::Task<SealedRecoveryPayload> sealing = cipher->seal(request.text(), binding);
  const SealedRecoveryPayload payload = co_await sealing;
  CollectionRequestEnvelope envelope;
  envelope.digest = checkoutSha256Hex(payload.ciphertext());
  envelope.keyReference = payload.keyReference();
  envelope.nonce = payload.nonce();
  envelope.ciphertext = payload.ciphertext();
  const QString envelopeText = envelope.toText();

  // C++ does not allow co_await inside a catch handler, so the exception is held until the key has
  // been forgotten and is rethrown afterwards.
  std::exception_ptr failure;
  std::optional<CollectionCommand> stored;
  try {
    const CollectionCommand sealed = command.withSealedRequest(envelopeText);
    QCoro::Task<CollectionCommand> journalling = journal->prepare(sealed);
    stored = co_await journalling;
  } catch (...) {
    failure = std::current_exception();
  }
  // A key whose envelope is not the one journalled would never be forgotten otherwise.
  if (failure || stored->sealedRequest != envelopeText) {
    QCoro::Task<> forgetting = forgetQuietly(cipher, payload.keyReference());
    co_await forgetting;
  }
  if (failure) std::rethrow_exception(failure);
  // The same key stands with another envelope, so this is a repeated prepare. Envelopes of
  // separate seals cannot be compared directly, so the journalled one is opened and the plain
  // texts are compared. A command with a different key is returned unopened.
  if (stored->sealedRequest != envelopeText && stored->key == command.key) {
    QCoro::Task<CollectionRequest> reopening = openWith(cipher, *stored);
    const CollectionRequest journalled = co_await reopening;
    if (journalled.text() != request.text())
      throw PosStateError(QStringLiteral("Collection command key body conflict"));
  }
  CollectionCommand result = *stored;
  co_return result;
}

QCoro::Task<CollectionRequest> CollectionRequestStore::open(CollectionCommand command) {
  auto cipher = cipher_;
  QCoro::Task<CollectionRequest> opening = openWith(cipher, std::move(command));
  CollectionRequest request = co_await opening;
  co_return request;
}

QCoro::Task<> CollectionRequestStore::acknowledge(CollectionCommand command) {
  auto journal = journal_;
  // The journal comes first: if it throws, the key is still there and the request can be opened
  // again.
  QCoro::Task<> acknowledging = journal->acknowledge(command.scope, command.key);
  co_await acknowledging;
  // Uses the envelope in the caller's command, because the journal row has lost it by now.
  QCoro::Task<> forgetting = forgetEnvelopeKey(cipher_, command.sealedRequest);
  co_await forgetting;
}

QCoro::Task<> CollectionRequestStore::refuse(CollectionCommand command,
                                             CollectionRefusalRecord record) {
  auto journal = journal_;
  // Same order as in acknowledge: the key goes only after the refusal has been recorded.
  QCoro::Task<> refusing = journal->refuse(command.scope, command.key, std::move(record));
  co_await refusing;
  QCoro::Task<> forgetting = forgetEnvelopeKey(cipher_, command.sealedRequest);
  co_await forgetting;
}

}  // namespace pos
