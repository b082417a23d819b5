/*
 * Encrypts short texts with AES-GCM, each under a fresh random key that is kept in a vault over
 * the secure store, while the caller receives only the key's reference, the nonce and the
 * ciphertext. NativeRecoveryCipher does the work: sealing stores a key and reads it back before
 * using it, and opening fetches the key by its reference and decrypts. PlatformRecoveryKeyVault
 * turns references into store entry names and passes batches on as single store calls. The base
 * classes supply one-by-one versions of the batch calls, for vaults and ciphers that implement
 * only the single operations. Key texts, key bytes and plain bytes are wiped at the points where
 * the code is done with them.
 */
#include "apps/pos/shared/security/recovery_cipher.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/security/pos_aes_gcm.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/pos_secure_store.h"

namespace pos {
namespace {

// Counted in UTF-8 bytes, not characters. GCM does not lengthen the text, so the same number plus
// the tag bounds the ciphertext when opening.
constexpr qsizetype kMaxPlaintextBytes = 8192;

// Matches what sealing produces: 32 random bytes written by toHex(), which uses lower-case digits.
bool isKeyReference(const QString& text) {
  if (text.size() != 64) return false;
  for (QChar c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Called before a reference becomes part of a store entry name, so a malformed one never reaches
// the vault.
void requireKeyReference(const QString& reference) {
  if (!isKeyReference(reference))
    throw PosFormatError(QStringLiteral("Invalid recovery key reference"));
}

// Strict decoding: a stray character or bad padding throws instead of being skipped. Empty text
// decodes to an empty array, so callers check the length themselves.
QByteArray decodeBase64(const QString& text) {
  auto decoded = QByteArray::fromBase64Encoding(
      text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // Only ASCII can be base64; toLatin1 would turn anything else into "?".
  bool ascii = true;
  for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
  if (!decoded || !ascii) throw PosFormatError(QStringLiteral("Invalid base64 text"));
  return *decoded;
}

// Steps after the vault's read: the key's text (or none) opens the payload.
QString openWithKey(std::optional<QString> keyText, const SealedRecoveryPayload& payload,
                    const QString& associatedData) {
  // A missing key is a state error, while damaged data gives format errors, so a caller can tell a
  // forgotten key from a malformed payload.
  if (!keyText) throw PosStateError(QStringLiteral("Original recovery key unavailable"));
  QByteArray key;
  try {
    key = decodeBase64(*keyText);
  } catch (...) {
    // The key text is wiped on this path as well as on the normal one below, before the error
    // passes on.
    posWipe(*keyText);
    throw;
  }
  posWipe(*keyText);
  QByteArray plain;
  try {
    const QByteArray nonce = decodeBase64(payload.nonce());
    const QByteArray sealed = decodeBase64(payload.ciphertext());
    // Sealing refuses empty text, so a genuine ciphertext has at least one byte besides the tag;
    // at most it has 8192 + 16 = 8208. A stored key of the wrong length is reported with this same
    // message.
    if (key.size() != kAesKeyBytes || nonce.size() != kGcmNonceBytes ||
        sealed.size() < 1 + kGcmTagBytes || sealed.size() > kMaxPlaintextBytes + kGcmTagBytes)
      throw PosFormatError(QStringLiteral("Invalid recovery ciphertext"));
    // GCM authenticates the exact bytes of the associated data, so it is converted to UTF-8 here
    // just as encryptWithStoredKey does.
    plain = posAesGcmOpen(key, nonce, sealed, associatedData.toUtf8());
  } catch (...) {
    posWipe(key);
    throw;
  }
  posWipe(key);
  // A stateless decoder reports a sequence cut off at the end as an error rather than holding it
  // for a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a lazy object, and the conversion to QString is what runs it. It must
  // therefore happen before the plain bytes are wiped and before hasError() is asked.
  QString text = decoder.decode(plain);
  posWipe(plain);
  if (decoder.hasError()) {
    posWipe(text);
    throw PosFormatError(QStringLiteral("Invalid recovery plaintext"));
  }
  return text;
}

// Encrypts with a key already seen stored; the key and the plain bytes are wiped.
SealedRecoveryPayload encryptWithStoredKey(const QString& reference, QByteArray& key,
                                           QByteArray& plain, const QString& associatedData) {
  // A nonce must not repeat under one GCM key. Each key here encrypts a single payload, and the
  // nonce is drawn at random as well.
  const QByteArray nonce = posSecureRandomBytes(kGcmNonceBytes);
  QByteArray sealed;
  try {
    sealed = posAesGcmSeal(key, nonce, plain, associatedData.toUtf8());
  } catch (...) {
    posWipe(key);
    posWipe(plain);
    throw;
  }
  posWipe(key);
  posWipe(plain);
  return SealedRecoveryPayload(reference, QString::fromLatin1(nonce.toBase64()),
                               QString::fromLatin1(sealed.toBase64()));
}

}  // namespace

// The ordered JSON type matters: the library's default object sorts its names and would put
// "ciphertext" first.
QString SealedRecoveryPayload::toJsonText() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["key_reference"] = keyReference_.toStdString();
  json["nonce"] = nonce_.toStdString();
  json["ciphertext"] = ciphertext_.toStdString();
  return QString::fromStdString(json.dump());
}

std::optional<SealedRecoveryPayload> SealedRecoveryPayload::fromJsonText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so ends in nullopt below.
  const auto json =
      nlohmann::json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
  if (!json.is_object() || json.size() != 3) return std::nullopt;
  // Three members in total, and each of these names present, leaves no room for another.
  // contains() must come first, because operator[] on a const object requires the name to exist.
  for (const char* key : {"key_reference", "nonce", "ciphertext"})
    if (!json.contains(key) || !json[key].is_string()) return std::nullopt;
  return SealedRecoveryPayload(QString::fromStdString(json["key_reference"].get<std::string>()),
                               QString::fromStdString(json["nonce"].get<std::string>()),
                               QString::fromStdString(json["ciphertext"].get<std::string>()));
}

PlatformRecoveryKeyVault::PlatformRecoveryKeyVault(std::shared_ptr<PosSecureStore> store)
    : store_(std::move(store)) {}

// Every vault operation builds its entry name here, so reads and removals find what a write
// stored. Changing the prefix would cut off keys already saved.
QString PlatformRecoveryKeyVault::entryName(const QString& keyReference) {
  return QStringLiteral("quorvane.collection-key.v1.") + keyReference;
}

QCoro::Task<std::optional<QString>> PlatformRecoveryKeyVault::read(QString keyReference) {
  co_return co_await store_->read(entryName(keyReference));
}

QCoro::Task<> PlatformRecoveryKeyVault::write(QString keyReference, QString base64Key) {
  co_await store_->write(entryName(keyReference), std::move(base64Key));
}

QCoro::Task<> PlatformRecoveryKeyVault::remove(QString keyReference) {
  co_await store_->remove(entryName(keyReference));
}

// Only the references are turned into entry names; the key texts go to the store as they are, all
// in one call.
QCoro::Task<> PlatformRecoveryKeyVault::writeAll(QList<QPair<QString, QString>> keys) {
  PosSecureStoreEntries entries;
  for (const QPair<QString, QString>& key : keys)
    entries.append({entryName(key.first), key.second});
  QCoro::Task<> writing = store_->writeAll(std::move(entries));
  co_await writing;
}

// Names are asked for in the order of the references, because the cipher matches the answers to
// its requests by position.
QCoro::Task<QList<std::optional<QString>>> PlatformRecoveryKeyVault::readAll(
    QStringList keyReferences) {
  QStringList names;
  for (const QString& reference : keyReferences) names.append(entryName(reference));
  QCoro::Task<QList<std::optional<QString>>> reading = store_->readAll(std::move(names));
  QList<std::optional<QString>> values = co_await reading;
  co_return values;
}

QCoro::Task<> PlatformRecoveryKeyVault::removeAll(QStringList keyReferences) {
  QStringList names;
  for (const QString& reference : keyReferences) names.append(entryName(reference));
  QCoro::Task<> removing = store_->removeAll(std::move(names));
  co_await removing;
}

// Stops at the first write that throws, with the earlier keys already stored;
// NativeRecoveryCipher::sealAll follows such a failure with a removal of the whole batch.
QCoro::Task<> RecoveryKeyVault::writeAll(QList<QPair<QString, QString>> keys) {
  for (const QPair<QString, QString>& key : keys) {
    QCoro::Task<> writing = write(key.first, key.second);
    co_await writing;
  }
}

// Gives one value per reference in the same order, with nullopt kept in its place so that
// positions still line up.
QCoro::Task<QList<std::optional<QString>>> RecoveryKeyVault::readAll(QStringList keyReferences) {
  QList<std::optional<QString>> values;
  for (const QString& reference : keyReferences) {
    QCoro::Task<std::optional<QString>> reading = read(reference);
    std::optional<QString> value = co_await reading;
    values.append(std::move(value));
  }
  co_return values;
}

// The first failure ends the loop and leaves the remaining keys in place; forgetRecoveryChunks
// then retries key by key.
QCoro::Task<> RecoveryKeyVault::removeAll(QStringList keyReferences) {
  for (const QString& reference : keyReferences) {
    QCoro::Task<> removing = remove(reference);
    co_await removing;
  }
}

NativeRecoveryCipher::NativeRecoveryCipher(std::shared_ptr<RecoveryKeyVault> vault)
    : vault_(std::move(vault)) {}

QCoro::Task<SealedRecoveryPayload> NativeRecoveryCipher::seal(QString plaintext,
                                                              QString associatedData) {
  QByteArray plain = plaintext.toUtf8();
  // The UTF-8 size decides: 3000 euro signs are only 3000 characters but 9000 bytes, and are
  // refused.
  if (plain.isEmpty() || plain.size() > kMaxPlaintextBytes) {
    posWipe(plain);
    throw PosFormatError(QStringLiteral("Invalid recovery request size"));
  }
  // The reference is drawn separately from the key, so storing it beside the ciphertext tells
  // nothing about the key.
  const QString reference = QString::fromLatin1(posSecureRandomBytes(32).toHex());
  QByteArray key = posSecureRandomBytes(kAesKeyBytes);
  QString keyText = QString::fromLatin1(key.toBase64());

  // The key is stored, and seen stored, before anything is encrypted with it.
  co_await vault_->write(reference, keyText);
  std::optional<QString> back = co_await vault_->read(reference);
  // Compares the text itself, so a write that reported success but kept nothing, or something
  // else, is caught while the plaintext is still unencrypted.
  const bool durable = back && *back == keyText;
  if (back) posWipe(*back);
  posWipe(keyText);
  if (!durable) {
    posWipe(key);
    posWipe(plain);
    throw PosStateError(QStringLiteral("Recovery key was not durably saved"));
  }

  co_return encryptWithStoredKey(reference, key, plain, associatedData);
}

QCoro::Task<QString> NativeRecoveryCipher::open(SealedRecoveryPayload payload,
                                                QString associatedData) {
  // Checked before the vault is asked, so a malformed reference gives a format error and not a
  // missing key.
  requireKeyReference(payload.keyReference());
  std::optional<QString> keyText = co_await vault_->read(payload.keyReference());
  co_return openWithKey(std::move(keyText), payload, associatedData);
}

QCoro::Task<> NativeRecoveryCipher::forget(QString keyReference) {
  requireKeyReference(keyReference);
  co_await vault_->remove(keyReference);
}

QCoro::Task<std::vector<SealedRecoveryPayload>> NativeRecoveryCipher::sealAll(
    QList<QPair<QString, QString>> items) {
  std::vector<QByteArray> plains;
  const auto wipeAll = [](std::vector<QByteArray>& bytes) {
    for (QByteArray& b : bytes) posWipe(b);
  };
  // All items are converted and measured before any key is made, so one empty or oversized item
  // refuses the batch without touching the store.
  for (const QPair<QString, QString>& item : items) {
    plains.push_back(item.first.toUtf8());
    if (plains.back().isEmpty() || plains.back().size() > kMaxPlaintextBytes) {
      wipeAll(plains);
      throw PosFormatError(QStringLiteral("Invalid recovery request size"));
    }
  }
  std::vector<SealedRecoveryPayload> out;
  // An empty batch succeeds with an empty result and makes no store call.
  if (items.isEmpty()) co_return out;
  QStringList references;
  std::vector<QByteArray> keys;
  QList<QPair<QString, QString>> entries;
  // From here on, items, plains, references, keys and entries run in parallel: index i means the
  // same item in each of them.
  for (qsizetype i = 0; i < items.size(); ++i) {
    references.append(QString::fromLatin1(posSecureRandomBytes(32).toHex()));
    keys.push_back(posSecureRandomBytes(kAesKeyBytes));
    entries.append({references.back(), QString::fromLatin1(keys.back().toBase64())});
  }

  // Every key is stored, and seen stored, before anything is encrypted with it: one write of
  // the store for all of them and one read-back.
  std::exception_ptr failure;
  bool durable = false;
  try {
    QCoro::Task<> writing = vault_->writeAll(entries);
    co_await writing;
    QCoro::Task<QList<std::optional<QString>>> reading = vault_->readAll(references);
    QList<std::optional<QString>> back = co_await reading;
    // Set before the loop because it also guards the indexing: if more values come back than were
    // written, durable is already false and entries[i] is not evaluated. The loop still runs to
    // its end, so that every returned key text is wiped.
    durable = back.size() == entries.size();
    for (qsizetype i = 0; i < back.size(); ++i) {
      durable = durable && back[i] && *back[i] == entries[i].second;
      if (back[i]) posWipe(*back[i]);
    }
  } catch (...) {
    // Kept for later because the clean-up below has to co_await, which a catch handler does not
    // allow.
    failure = std::current_exception();
  }
  for (QPair<QString, QString>& entry : entries) posWipe(entry.second);
  if (failure || !durable) {
    wipeAll(keys);
    wipeAll(plains);
    // An error from the write or the read-back is reported as it came; this one is made only when
    // both calls finished but the values did not match.
    if (!failure)
      failure = std::make_exception_ptr(
          PosStateError(QStringLiteral("Recovery key was not durably saved")));
    // No payload refers to these keys.
    try {
      // Also runs after a failed write, since part of the batch may have been stored by then. An
      // error from the removal is dropped so that the first failure is the one reported.
      QCoro::Task<> removing = vault_->removeAll(references);
      co_await removing;
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
  try {
    for (size_t i = 0; i < keys.size(); ++i)
      out.push_back(encryptWithStoredKey(references[qsizetype(i)], keys[i], plains[i],
                                         items[qsizetype(i)].second));
  } catch (...) {
    wipeAll(keys);
    wipeAll(plains);
    throw;
  }
  co_return out;
}

QCoro::Task<std::vector<RecoveryCipher::Opened>> NativeRecoveryCipher::openAll(
    std::vector<SealedRecoveryPayload> payloads, QStringList associatedData) {
  // A mismatch fails the whole call, since pairing by position would no longer mean anything.
  if (associatedData.size() != qsizetype(payloads.size()))
    throw PosArgumentError(QStringLiteral("One associated data per payload is required"));
  std::vector<Opened> out(payloads.size());
  QStringList references;
  // Maps a position in the shortened request back to its payload. If the second of three payloads
  // has a malformed reference, asked is {0, 2}, and the second key read belongs to payload 2.
  std::vector<size_t> asked;
  for (size_t i = 0; i < payloads.size(); ++i) {
    if (!isKeyReference(payloads[i].keyReference())) {
      // The fault stays with this payload and the others are still opened, unlike the base
      // version, which stops at its first failure.
      out[i].error =
          std::make_exception_ptr(PosFormatError(QStringLiteral("Invalid recovery key reference")));
      continue;
    }
    references.append(payloads[i].keyReference());
    asked.push_back(i);
  }
  if (asked.empty()) co_return out;
  // One read of the store for every key.
  QList<std::optional<QString>> keys;
  std::exception_ptr readFailure;
  try {
    QCoro::Task<QList<std::optional<QString>>> reading = vault_->readAll(references);
    keys = co_await reading;
  } catch (...) {
    readFailure = std::current_exception();
  }
  for (size_t j = 0; j < asked.size(); ++j) {
    const size_t i = asked[j];
    // When the single read fails, every payload that asked for a key gets that same exception.
    if (readFailure) {
      out[i].error = readFailure;
      continue;
    }
    try {
      // If the vault returns fewer values than were asked for, the rest count as missing keys and
      // openWithKey reports them as unavailable.
      std::optional<QString> key =
          qsizetype(j) < keys.size() ? keys[qsizetype(j)] : std::optional<QString>();
      out[i].plaintext = openWithKey(std::move(key), payloads[i], associatedData[qsizetype(i)]);
    } catch (...) {
      out[i].error = std::current_exception();
    }
  }
  // openWithKey wipes only the copy it was given; the texts still held in this list are wiped
  // here.
  for (std::optional<QString>& key : keys)
    if (key) posWipe(*key);
  co_return out;
}

QCoro::Task<> NativeRecoveryCipher::forgetAll(QStringList keyReferences) {
  // Every reference is checked before the vault is called, so one malformed entry stops the batch
  // with no key removed.
  for (const QString& reference : keyReferences) requireKeyReference(reference);
  if (keyReferences.isEmpty()) co_return;
  QCoro::Task<> removing = vault_->removeAll(std::move(keyReferences));
  co_await removing;
}

// Relies on seal() and forget() alone. After the first failure no further item is tried, and the
// keys of the payloads already sealed are given up, because the caller receives none of them.
QCoro::Task<std::vector<SealedRecoveryPayload>> RecoveryCipher::sealAll(
    QList<QPair<QString, QString>> items) {
  std::vector<SealedRecoveryPayload> sealed;
  std::exception_ptr failure;
  for (const QPair<QString, QString>& item : items) {
    try {
      QCoro::Task<SealedRecoveryPayload> sealing = seal(item.first, item.second);
      SealedRecoveryPayload payload = co_await sealing;
      sealed.push_back(std::move(payload));
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  if (!failure) co_return sealed;
  for (const SealedRecoveryPayload& payload : sealed) {
    // Each removal has its own try block, so a key that cannot be removed neither stops the others
    // nor replaces the original error.
    try {
      QCoro::Task<> forgetting = forget(payload.keyReference());
      co_await forgetting;
    } catch (...) {
    }
  }
  std::rethrow_exception(failure);
}

QCoro::Task<std::vector<RecoveryCipher::Opened>> RecoveryCipher::openAll(
    std::vector<SealedRecoveryPayload> payloads, QStringList associatedData) {
  if (associatedData.size() != qsizetype(payloads.size()))
    throw PosArgumentError(QStringLiteral("One associated data per payload is required"));
  std::vector<Opened> out(payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    try {
      QCoro::Task<QString> opening = open(payloads[i], associatedData[qsizetype(i)]);
      out[i].plaintext = co_await opening;
    } catch (...) {
      out[i].error = std::current_exception();
      // Later entries keep an empty text and no error, so a caller must go through the results in
      // order and stop at the first error.
      break;
    }
  }
  co_return out;
}

// An exception from forget() ends the loop, and references after it are not tried.
QCoro::Task<> RecoveryCipher::forgetAll(QStringList keyReferences) {
  for (const QString& reference : keyReferences) {
    QCoro::Task<> forgetting = forget(reference);
    co_await forgetting;
  }
}

// The returned cipher owns the vault, which in turn shares the store, so the store lives at least
// as long as the cipher.
std::shared_ptr<RecoveryCipher> openRecoveryCipher(std::shared_ptr<PosSecureStore> store) {
  return std::make_shared<NativeRecoveryCipher>(
      std::make_shared<PlatformRecoveryKeyVault>(std::move(store)));
}

std::shared_ptr<RecoveryCipher> openRecoveryCipher() {
  return openRecoveryCipher(posSecureStoreProvider());
}

}  // namespace pos
