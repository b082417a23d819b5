// Seals the exact requests kept by durable journals: each with a fresh AES-256-GCM key that
// lives only in the secure store; forgetting the key makes the stored copy unreadable.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace pos {

class PosSecureStore;

// Immutable; made without checks, also by journals reading a stored payload back.
class SealedRecoveryPayload {
 public:
  SealedRecoveryPayload(QString keyReference, QString nonce, QString ciphertext)
      : keyReference_(std::move(keyReference)),
        nonce_(std::move(nonce)),
        ciphertext_(std::move(ciphertext)) {}

  // 64 lower-case hexadecimal characters.
  const QString& keyReference() const { return keyReference_; }
  // Base64 of the 12-byte nonce.
  const QString& nonce() const { return nonce_; }
  // Base64 of the encrypted bytes followed by the 16-byte tag.
  const QString& ciphertext() const { return ciphertext_; }

  // {"key_reference","nonce","ciphertext"}, in that order.
  QString toJsonText() const;
  // Nothing unless the text is exactly such an object of three strings.
  static std::optional<SealedRecoveryPayload> fromJsonText(const QString& text);

  friend bool operator==(const SealedRecoveryPayload&, const SealedRecoveryPayload&) = default;

 private:
  QString keyReference_;
  QString nonce_;
  QString ciphertext_;
};

// Recovery keys by key reference; the entry name is "quorvane.collection-key.v1." + reference.
class RecoveryKeyVault {
 public:
  virtual ~RecoveryKeyVault() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString keyReference) = 0;
  virtual QCoro::Task<> write(QString keyReference, QString base64Key) = 0;
  virtual QCoro::Task<> remove(QString keyReference) = 0;
  // Several keys at once: (reference, base64 key) pairs, or references. These defaults go key
  // by key; the platform vault makes one change of the secure store for all of them.
  virtual QCoro::Task<> writeAll(QList<QPair<QString, QString>> keys);
  virtual QCoro::Task<QList<std::optional<QString>>> readAll(QStringList keyReferences);
  virtual QCoro::Task<> removeAll(QStringList keyReferences);
};

class PlatformRecoveryKeyVault : public RecoveryKeyVault {
 public:
  explicit PlatformRecoveryKeyVault(std::shared_ptr<PosSecureStore> store);
  static QString entryName(const QString& keyReference);

  QCoro::Task<std::optional<QString>> read(QString keyReference) override;
  QCoro::Task<> write(QString keyReference, QString base64Key) override;
  QCoro::Task<> remove(QString keyReference) override;
  QCoro::Task<> writeAll(QList<QPair<QString, QString>> keys) override;
  QCoro::Task<QList<std::optional<QString>>> readAll(QStringList keyReferences) override;
  QCoro::Task<> removeAll(QStringList keyReferences) override;

 private:
  std::shared_ptr<PosSecureStore> store_;
};

class RecoveryCipher {
 public:
  virtual ~RecoveryCipher() = default;
  // 1 to 8192 UTF-8 bytes, else PosFormatError "Invalid recovery request size".
  virtual QCoro::Task<SealedRecoveryPayload> seal(QString plaintext, QString associatedData) = 0;
  // The same associated data, byte for byte, as when sealing.
  virtual QCoro::Task<QString> open(SealedRecoveryPayload payload, QString associatedData) = 0;
  virtual QCoro::Task<> forget(QString keyReference) = 0;

  // Several seals at once, each under its own key: (plaintext, associated data) pairs. A
  // failure fails them all. These defaults go one by one; the native cipher writes all keys
  // in one change of the secure store and reads them back once before encrypting anything.
  virtual QCoro::Task<std::vector<SealedRecoveryPayload>> sealAll(
      QList<QPair<QString, QString>> items);
  // Each payload opened with its associated data, in order; a failure is kept per payload, and
  // the payloads after a failure may be left unopened (no text, no error).
  struct Opened {
    QString plaintext;
    std::exception_ptr error;
  };
  virtual QCoro::Task<std::vector<Opened>> openAll(std::vector<SealedRecoveryPayload> payloads,
                                                   QStringList associatedData);
  virtual QCoro::Task<> forgetAll(QStringList keyReferences);
};

class NativeRecoveryCipher : public RecoveryCipher {
 public:
  explicit NativeRecoveryCipher(std::shared_ptr<RecoveryKeyVault> vault);

  QCoro::Task<SealedRecoveryPayload> seal(QString plaintext, QString associatedData) override;
  QCoro::Task<QString> open(SealedRecoveryPayload payload, QString associatedData) override;
  QCoro::Task<> forget(QString keyReference) override;
  QCoro::Task<std::vector<SealedRecoveryPayload>> sealAll(
      QList<QPair<QString, QString>> items) override;
  QCoro::Task<std::vector<Opened>> openAll(std::vector<SealedRecoveryPayload> payloads,
                                           QStringList associatedData) override;
  QCoro::Task<> forgetAll(QStringList keyReferences) override;

 private:
  std::shared_ptr<RecoveryKeyVault> vault_;
};

// A cipher over the process's secure store, or over the given one.
std::shared_ptr<RecoveryCipher> openRecoveryCipher();
std::shared_ptr<RecoveryCipher> openRecoveryCipher(std::shared_ptr<PosSecureStore> store);

}  // namespace pos
