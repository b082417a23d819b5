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

constexpr qsizetype kMaxPlaintextBytes = 8192;

bool isKeyReference(const QString& text) {
  if (text.size() != 64) return false;
  for (QChar c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void requireKeyReference(const QString& reference) {
  if (!isKeyReference(reference))
    throw PosFormatError(QStringLiteral("Invalid recovery key reference"));
}

QByteArray decodeBase64(const QString& text) {
  auto decoded = QByteArray::fromBase64Encoding(
      text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // Only ASCII can be base64; toLatin1 would turn anything else into "?".
  bool ascii = true;
  for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
  if (!decoded || !ascii) throw PosFormatError(QStringLiteral("Invalid base64 text"));
  return *decoded;
}

}  // namespace

QString SealedRecoveryPayload::toJsonText() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["key_reference"] = keyReference_.toStdString();
  json["nonce"] = nonce_.toStdString();
  json["ciphertext"] = ciphertext_.toStdString();
  return QString::fromStdString(json.dump());
}

std::optional<SealedRecoveryPayload> SealedRecoveryPayload::fromJsonText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const auto json =
      nlohmann::json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
  if (!json.is_object() || json.size() != 3) return std::nullopt;
  for (const char* key : {"key_reference", "nonce", "ciphertext"})
    if (!json.contains(key) || !json[key].is_string()) return std::nullopt;
  return SealedRecoveryPayload(QString::fromStdString(json["key_reference"].get<std::string>()),
                               QString::fromStdString(json["nonce"].get<std::string>()),
                               QString::fromStdString(json["ciphertext"].get<std::string>()));
}

PlatformRecoveryKeyVault::PlatformRecoveryKeyVault(std::shared_ptr<PosSecureStore> store)
    : store_(std::move(store)) {}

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

NativeRecoveryCipher::NativeRecoveryCipher(std::shared_ptr<RecoveryKeyVault> vault)
    : vault_(std::move(vault)) {}

QCoro::Task<SealedRecoveryPayload> NativeRecoveryCipher::seal(QString plaintext,
                                                              QString associatedData) {
  QByteArray plain = plaintext.toUtf8();
  if (plain.isEmpty() || plain.size() > kMaxPlaintextBytes) {
    posWipe(plain);
    throw PosFormatError(QStringLiteral("Invalid recovery request size"));
  }
  const QString reference = QString::fromLatin1(posSecureRandomBytes(32).toHex());
  QByteArray key = posSecureRandomBytes(kAesKeyBytes);
  QString keyText = QString::fromLatin1(key.toBase64());

  // The key is stored, and seen stored, before anything is encrypted with it.
  co_await vault_->write(reference, keyText);
  std::optional<QString> back = co_await vault_->read(reference);
  const bool durable = back && *back == keyText;
  if (back) posWipe(*back);
  posWipe(keyText);
  if (!durable) {
    posWipe(key);
    posWipe(plain);
    throw PosStateError(QStringLiteral("Recovery key was not durably saved"));
  }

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
  co_return SealedRecoveryPayload(reference, QString::fromLatin1(nonce.toBase64()),
                                  QString::fromLatin1(sealed.toBase64()));
}

QCoro::Task<QString> NativeRecoveryCipher::open(SealedRecoveryPayload payload,
                                                QString associatedData) {
  requireKeyReference(payload.keyReference());
  std::optional<QString> keyText = co_await vault_->read(payload.keyReference());
  if (!keyText) throw PosStateError(QStringLiteral("Original recovery key unavailable"));
  QByteArray key;
  try {
    key = decodeBase64(*keyText);
  } catch (...) {
    posWipe(*keyText);
    throw;
  }
  posWipe(*keyText);
  QByteArray plain;
  try {
    const QByteArray nonce = decodeBase64(payload.nonce());
    const QByteArray sealed = decodeBase64(payload.ciphertext());
    if (key.size() != kAesKeyBytes || nonce.size() != kGcmNonceBytes ||
        sealed.size() < 1 + kGcmTagBytes || sealed.size() > kMaxPlaintextBytes + kGcmTagBytes)
      throw PosFormatError(QStringLiteral("Invalid recovery ciphertext"));
    plain = posAesGcmOpen(key, nonce, sealed, associatedData.toUtf8());
  } catch (...) {
    posWipe(key);
    throw;
  }
  posWipe(key);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(plain);
  posWipe(plain);
  if (decoder.hasError()) {
    posWipe(text);
    throw PosFormatError(QStringLiteral("Invalid recovery plaintext"));
  }
  co_return text;
}

QCoro::Task<> NativeRecoveryCipher::forget(QString keyReference) {
  requireKeyReference(keyReference);
  co_await vault_->remove(keyReference);
}

std::shared_ptr<RecoveryCipher> openRecoveryCipher(std::shared_ptr<PosSecureStore> store) {
  return std::make_shared<NativeRecoveryCipher>(
      std::make_shared<PlatformRecoveryKeyVault>(std::move(store)));
}

std::shared_ptr<RecoveryCipher> openRecoveryCipher() {
  return openRecoveryCipher(posSecureStoreProvider());
}

}  // namespace pos
