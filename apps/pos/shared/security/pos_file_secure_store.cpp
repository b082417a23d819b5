#include "apps/pos/shared/security/pos_file_secure_store.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <map>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_app_paths.h"
#include "apps/pos/shared/security/pos_aes_gcm.h"

#ifdef Q_OS_WIN
#include <dpapi.h>
#include <windows.h>
#else
#include <qt6keychain/keychain.h>
#endif

namespace pos {
namespace {

using Entries = std::map<std::string, std::string>;

constexpr int kLockTimeoutMs = 2000;
// File header: magic and format version; authenticated with every seal.
const QByteArray kMagic = QByteArrayLiteral("QVSS\x01");
const QString kKeyringEntry = QStringLiteral("secure-store-key");

[[noreturn]] void fail(const char* message) { throw PosStateError(QString::fromLatin1(message)); }

QByteArray readWholeFile(const QString& path, bool& exists) {
  QFile file(path);
  exists = file.exists();
  if (!exists) return {};
  if (!file.open(QIODevice::ReadOnly)) fail("Secure store could not be read");
  return file.readAll();
}

void writeOwnerOnly(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // Owner-only before a single byte is written.
  const bool ok = file.open(QIODevice::WriteOnly) &&
                  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                  file.write(bytes) == bytes.size() && file.flush() && file.commit();
  if (!ok) {
    file.cancelWriting();
    fail("Secure store could not be saved");
  }
}

QByteArray encodeEntries(const Entries& entries) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [key, value] : entries) json[key] = value;
  const std::string text = json.dump();
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

Entries decodeEntries(QByteArray& plain) {
  const auto json =
      nlohmann::json::parse(plain.constData(), plain.constData() + plain.size(), nullptr, false);
  posWipe(plain);
  if (!json.is_object()) throw PosFormatError(QStringLiteral("Secure store file is damaged"));
  Entries entries;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) throw PosFormatError(QStringLiteral("Secure store file is damaged"));
    entries[key] = value.get<std::string>();
  }
  return entries;
}

#ifdef Q_OS_WIN
QByteArray protect(const QByteArray& plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.constData()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"quorvane_pos", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out))
    fail("Secure store could not be saved");
  QByteArray sealed(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
  LocalFree(out.pbData);
  return kMagic + sealed;
}

QByteArray unprotect(const QByteArray& file) {
  if (!file.startsWith(kMagic))
    throw PosFormatError(QStringLiteral("Secure store file is damaged"));
  const QByteArray sealed = file.mid(kMagic.size());
  DATA_BLOB in{static_cast<DWORD>(sealed.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(sealed.constData()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw PosFormatError(QStringLiteral("Secure store file is damaged"));
  QByteArray plain(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}
#else
QByteArray seal(const QByteArray& key, QByteArray plain) {
  const QByteArray nonce = posSecureRandomBytes(kGcmNonceBytes);
  const QByteArray sealed = posAesGcmSeal(key, nonce, plain, kMagic);
  posWipe(plain);
  return kMagic + nonce + sealed;
}

QByteArray unseal(const QByteArray& key, const QByteArray& file) {
  if (!file.startsWith(kMagic) || file.size() < kMagic.size() + kGcmNonceBytes + kGcmTagBytes)
    throw PosFormatError(QStringLiteral("Secure store file is damaged"));
  try {
    return posAesGcmOpen(key, file.mid(kMagic.size(), kGcmNonceBytes),
                         file.mid(kMagic.size() + kGcmNonceBytes), kMagic);
  } catch (const PosAuthenticationError&) {
    throw PosFormatError(QStringLiteral("Secure store file is damaged"));
  }
}

// The keyring's answer: a key, "no such entry" (the keyring works), or no answer at all.
struct KeyringAnswer {
  enum class Kind { key, absent, unavailable } kind = Kind::unavailable;
  QByteArray key;
};

QCoro::Task<KeyringAnswer> readKeyring(QString service, std::chrono::milliseconds timeout) {
  auto* job = new QKeychain::ReadPasswordJob(service);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);  // never a plain-text copy
  job->setKey(kKeyringEntry);
  job->start();
  const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
  if (!finished) co_return KeyringAnswer{};
  if (job->error() == QKeychain::EntryNotFound)
    co_return KeyringAnswer{KeyringAnswer::Kind::absent, {}};
  if (job->error() != QKeychain::NoError) co_return KeyringAnswer{};
  QByteArray data = job->binaryData();
  KeyringAnswer answer{KeyringAnswer::Kind::key, QByteArray::fromBase64(data)};
  posWipe(data);
  co_return answer;
}

QCoro::Task<bool> writeKeyring(QString service, QByteArray key, std::chrono::milliseconds timeout) {
  auto* job = new QKeychain::WritePasswordJob(service);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(kKeyringEntry);
  QByteArray encoded = key.toBase64();
  job->setBinaryData(encoded);
  posWipe(encoded);
  posWipe(key);
  job->start();
  const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
  co_return finished && job->error() == QKeychain::NoError;
}
#endif

}  // namespace

PosFileSecureStore::PosFileSecureStore(Options options) : options_(std::move(options)) {}

PosFileSecureStore::~PosFileSecureStore() { posWipe(key_); }

PosFileSecureStore::Options PosFileSecureStore::defaultOptions() {
  const QString dataDir = posApplicationSupportDir();
  const QString configDir = posConfigDir();
  if (dataDir.isEmpty() || configDir.isEmpty()) fail("Secure store unavailable");
  Options options;
  options.storePath = QDir(dataDir).filePath(QStringLiteral("secure_store.bin"));
  options.keyPath = QDir(configDir).filePath(QStringLiteral("secure_store.key"));
  return options;
}

std::shared_ptr<PosFileSecureStore> PosFileSecureStore::open() {
  return std::make_shared<PosFileSecureStore>(defaultOptions());
}

QCoro::Task<> PosFileSecureStore::ensureKey() {
#ifdef Q_OS_WIN
  co_return;
#else
  // Calls that arrive while the key is being fetched wait for that one fetch.
  while (keyLoading_) co_await qCoro(this, &PosFileSecureStore::keyLoadFinished);
  if (!key_.isEmpty()) co_return;
  keyLoading_ = true;
  try {
    co_await loadKey();
  } catch (...) {
    keyLoading_ = false;
    Q_EMIT keyLoadFinished();
    throw;
  }
  keyLoading_ = false;
  Q_EMIT keyLoadFinished();
#endif
}

QCoro::Task<> PosFileSecureStore::loadKey() {
#ifndef Q_OS_WIN
  // A key file, once made, stays the key: the keyring may answer on a later run.
  bool keyFileExists = false;
  QByteArray stored = readWholeFile(options_.keyPath, keyFileExists);
  if (keyFileExists) {
    QByteArray key = QByteArray::fromBase64(stored.trimmed());
    posWipe(stored);
    if (key.size() != kAesKeyBytes) fail("Secure store key is damaged");
    key_ = key;
    co_return;
  }
  bool keyringWorks = false;
  if (options_.useKeyring) {
    KeyringAnswer answer = co_await readKeyring(options_.keyringService, options_.keyringTimeout);
    if (answer.kind == KeyringAnswer::Kind::key) {
      if (answer.key.size() != kAesKeyBytes) fail("Secure store key is damaged");
      key_ = answer.key;
      co_return;
    }
    keyringWorks = answer.kind == KeyringAnswer::Kind::absent;
  }
  // A sealed file without its key stays as it is; a new key would make it unreadable.
  if (QFile::exists(options_.storePath)) fail("Secure store key unavailable");

  QByteArray key = posSecureRandomBytes(kAesKeyBytes);
  if (keyringWorks &&
      co_await writeKeyring(options_.keyringService, key, options_.keyringTimeout)) {
    KeyringAnswer check = co_await readKeyring(options_.keyringService, options_.keyringTimeout);
    if (check.kind == KeyringAnswer::Kind::key && check.key == key) {
      key_ = key;
      co_return;
    }
  }
  QLockFile lock(options_.keyPath + QStringLiteral(".lock"));
  if (!lock.tryLock(kLockTimeoutMs)) fail("Secure store is busy");
  // Another process may have made the key meanwhile.
  QByteArray raced = readWholeFile(options_.keyPath, keyFileExists);
  if (keyFileExists) {
    key = QByteArray::fromBase64(raced.trimmed());
    posWipe(raced);
    if (key.size() != kAesKeyBytes) fail("Secure store key is damaged");
    key_ = key;
    co_return;
  }
  QByteArray encoded = key.toBase64();
  writeOwnerOnly(options_.keyPath, encoded);
  QByteArray back = readWholeFile(options_.keyPath, keyFileExists);
  const bool same = back.trimmed() == encoded;
  posWipe(back);
  posWipe(encoded);
  if (!same) fail("Secure store key was not durably saved");
  key_ = key;
#endif
  co_return;
}

namespace {

Entries loadEntries(const QString& path, const QByteArray& key) {
  bool exists = false;
  const QByteArray file = readWholeFile(path, exists);
  if (!exists) return {};
#ifdef Q_OS_WIN
  Q_UNUSED(key);
  QByteArray plain = unprotect(file);
#else
  QByteArray plain = unseal(key, file);
#endif
  return decodeEntries(plain);
}

void saveEntries(const QString& path, const QByteArray& key, const Entries& entries) {
#ifdef Q_OS_WIN
  Q_UNUSED(key);
  QByteArray plain = encodeEntries(entries);
  const QByteArray sealed = protect(plain);
  posWipe(plain);
  writeOwnerOnly(path, sealed);
#else
  writeOwnerOnly(path, seal(key, encodeEntries(entries)));
#endif
}

std::string keyText(const QString& key) {
  if (!key.isValidUtf16() || key.isEmpty())
    throw PosArgumentError(QStringLiteral("Invalid secure store key"));
  return key.toStdString();
}

}  // namespace

void PosFileSecureStore::change(const QString& key, const std::optional<QString>& value) {
  const std::string name = keyText(key);
  std::optional<std::string> text;
  if (value) {
    if (!value->isValidUtf16())
      throw PosArgumentError(QStringLiteral("Secure store value is not valid Unicode"));
    text = value->toStdString();
  }
  QLockFile lock(options_.storePath + QStringLiteral(".lock"));
  if (!lock.tryLock(kLockTimeoutMs)) fail("Secure store is busy");
  Entries entries = loadEntries(options_.storePath, key_);
  const auto existing = entries.find(name);
  if (text) {
    entries[name] = *text;
  } else {
    if (existing == entries.end()) return;
    entries.erase(existing);
  }
  saveEntries(options_.storePath, key_, entries);
  // Read back from storage, never from what was just held in memory.
  const Entries back = loadEntries(options_.storePath, key_);
  const auto found = back.find(name);
  const bool durable = text ? (found != back.end() && found->second == *text) : found == back.end();
  if (!durable) fail("Secure store write was not durable");
}

QCoro::Task<std::optional<QString>> PosFileSecureStore::read(QString key) {
  const std::string name = keyText(key);
  co_await ensureKey();
  const Entries entries = loadEntries(options_.storePath, key_);
  const auto found = entries.find(name);
  if (found == entries.end()) co_return std::nullopt;
  co_return QString::fromStdString(found->second);
}

QCoro::Task<bool> PosFileSecureStore::containsKey(QString key) {
  const std::string name = keyText(key);
  co_await ensureKey();
  co_return loadEntries(options_.storePath, key_).count(name) > 0;
}

QCoro::Task<> PosFileSecureStore::write(QString key, QString value) {
  keyText(key);
  co_await ensureKey();
  change(key, value);
}

QCoro::Task<> PosFileSecureStore::remove(QString key) {
  keyText(key);
  co_await ensureKey();
  change(key, std::nullopt);
}

std::shared_ptr<PosSecureStore> posSecureStoreProvider() {
  static const std::shared_ptr<PosSecureStore> store = PosFileSecureStore::open();
  return store;
}

}  // namespace pos
