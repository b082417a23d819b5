/*
 * Wraps the platform's secure store so that plain reads, writes and removals swallow its failures,
 * while the identity read lets them through and tells a missing value from an unreadable one.
 */
#include "apps/pos/features/auth/data/pos_secret_store.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"

namespace pos {

SecurePOSSecretStore::SecurePOSSecretStore(std::shared_ptr<PosSecureStore> platform)
    : platform_(std::move(platform)) {}

QCoro::Task<std::optional<QString>> SecurePOSSecretStore::read(QString key) {
  auto platform = platform_;
  try {
    co_return co_await platform->read(key);
  } catch (...) {
    // A failed read looks the same as a missing key here; callers that must tell them apart use
    // readIdentityCredential.
    co_return std::nullopt;
  }
}

QCoro::Task<> SecurePOSSecretStore::write(QString key, QString value) {
  auto platform = platform_;
  try {
    co_await platform->write(key, value);
  } catch (...) {
    // Proven or disproven by the caller's read-back.
  }
}

QCoro::Task<> SecurePOSSecretStore::remove(QString key) {
  auto platform = platform_;
  try {
    co_await platform->remove(key);
  } catch (...) {
  }
}

QCoro::Task<std::optional<QString>> SecurePOSSecretStore::readIdentityCredential(QString key) {
  auto platform = platform_;
  // Presence is checked before the read and, if the read is empty, again after it. Only absent
  // both times gives nothing; a key present at either check throws, so it is not mistaken for an
  // unpaired terminal.
  const bool existedBefore = co_await platform->containsKey(key);
  // Failures of the platform store itself pass through.
  const std::optional<QString> value = co_await platform->read(key);
  if (value) co_return value;
  if (!existedBefore && !(co_await platform->containsKey(key))) co_return std::nullopt;
  throw PosStateError(QStringLiteral("Stored identity credential could not be read"));
}

std::shared_ptr<POSSecretStore> posSecretStoreProvider() {
  static const std::shared_ptr<POSSecretStore> store =
      std::make_shared<SecurePOSSecretStore>(posSecureStoreProvider());
  return store;
}

}  // namespace pos
