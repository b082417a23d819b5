/*
 * Keeps named strings in one encrypted JSON file that is read and decrypted afresh for each
 * lookup; only the key stays in memory. The public calls check the names, wait in ensureKey()
 * until the key is there, and then do their file work without suspending. Changes all go through
 * change(), which under a lock file loads the entries, edits them, saves the whole file and reads
 * it back. loadKey() settles, under a lock of its own, whether the key comes from the key file,
 * the keyring or the random source.
 */
#include "apps/pos/shared/security/pos_file_secure_store.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <map>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_app_paths.h"
#include "apps/pos/shared/platform/pos_durable_file.h"
#include "apps/pos/shared/security/pos_aes_gcm.h"

#ifdef Q_OS_WIN
#include <dpapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#endif

namespace pos {
namespace {

using Entries = std::map<std::string, std::string>;

// Limits the wait for the lock on changes, which blocks the calling thread; the wait for the key
// lock has its own limit in Options and leaves the event loop running.
constexpr int kLockTimeoutMs = 2000;
// File header: magic and format version; authenticated with every seal.
const QByteArray kMagic = QByteArrayLiteral("QVSS\x01");

[[noreturn]] void fail(const char* message) { throw PosStateError(QString::fromLatin1(message)); }

// A missing file is reported through exists, while one that cannot be opened throws. Otherwise
// change() would take an unreadable store for an empty one and save over it.
QByteArray readWholeFile(const QString& path, bool& exists) {
  QFile file(path);
  exists = file.exists();
  if (!exists) return {};
  if (!file.open(QIODevice::ReadOnly)) fail("Secure store could not be read");
  return file.readAll();
}

void writeOwnerOnly(const QString& path, const QByteArray& bytes) {
  if (!posWriteFileDurably(path, bytes)) fail("Secure store could not be saved");
}

// dump() throws on text that is not valid UTF-8, so names and values must have been checked
// before, as change() does.
QByteArray encodeEntries(const Entries& entries) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [key, value] : entries) json[key] = value;
  const std::string text = json.dump();
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Empties the caller's buffer as soon as it is parsed, before the checks that may throw. With
// exceptions turned off, a parse error yields a value that is not an object and so ends in the
// same error as a wrong layout.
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
  // With UI forbidden the call fails instead of showing a prompt. It allocates the output itself,
  // so the bytes are copied and the block is given back with LocalFree.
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
  // This block holds the decrypted entries, so it is zeroed before it goes back to the heap.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}
#else
// Draws a new random nonce for each save, because GCM breaks down when a nonce repeats under one
// key. The nonce is not secret and is stored in front of the ciphertext: the two bytes of an empty
// object give 5 + 12 + 2 + 16 = 35 bytes.
QByteArray seal(const QByteArray& key, QByteArray plain) {
  const QByteArray nonce = posSecureRandomBytes(kGcmNonceBytes);
  const QByteArray sealed = posAesGcmSeal(key, nonce, plain, kMagic);
  posWipe(plain);
  return kMagic + nonce + sealed;
}

QByteArray unseal(const QByteArray& key, const QByteArray& file) {
  // The shortest file let through has 5 + 12 + 16 = 33 bytes. It holds no ciphertext, and
  // decodeEntries() then rejects the empty text.
  if (!file.startsWith(kMagic) || file.size() < kMagic.size() + kGcmNonceBytes + kGcmTagBytes)
    throw PosFormatError(QStringLiteral("Secure store file is damaged"));
  try {
    return posAesGcmOpen(key, file.mid(kMagic.size(), kGcmNonceBytes),
                         file.mid(kMagic.size() + kGcmNonceBytes), kMagic);
  } catch (const PosAuthenticationError&) {
    // A wrong key and an altered file cannot be told apart here, so both are reported as damage.
    throw PosFormatError(QStringLiteral("Secure store file is damaged"));
  }
}

#endif

}  // namespace

PosFileSecureStore::PosFileSecureStore(Options options) : options_(std::move(options)) {}

PosFileSecureStore::~PosFileSecureStore() { posWipe(key_); }

PosFileSecureStore::Options PosFileSecureStore::defaultOptions() {
  const QString dataDir = posApplicationSupportDir();
  const QString configDir = posConfigDir();
  // QDir takes an empty path for the current directory, so without this check the store and its
  // key would land wherever the program was started.
  if (dataDir.isEmpty() || configDir.isEmpty()) fail("Secure store unavailable");
  Options options;
  options.storePath = QDir(dataDir).filePath(QStringLiteral("secure_store.bin"));
  options.keyPath = QDir(configDir).filePath(QStringLiteral("secure_store.key"));
  options.keyring =
      posDesktopKeyring(QStringLiteral("quorvane_pos"), std::chrono::milliseconds(2000));
  return options;
}

std::shared_ptr<PosFileSecureStore> PosFileSecureStore::open() {
  return std::make_shared<PosFileSecureStore>(defaultOptions());
}

QCoro::Task<> PosFileSecureStore::ensureKey() {
#ifdef Q_OS_WIN
  // Here key_ stays empty; loadEntries() and saveEntries() ignore it and leave the key to the
  // user's account.
  co_return;
#else
  // Calls that arrive while the key is being fetched wait for that one fetch.
  while (keyLoading_) co_await qCoro(this, &PosFileSecureStore::keyLoadFinished);
  // An empty key_ means not loaded yet. The loop above tests again after each wake-up: when a
  // fetch fails, the first waiter to go on starts a new one and the others wait for that.
  if (!key_.isEmpty()) co_return;
  keyLoading_ = true;
  try {
    co_await loadKey();
  } catch (...) {
    // The flag is cleared before the signal, since a waiter resumed by the signal would otherwise
    // still see it set and wait again. key_ is still empty after a failure, so a later call tries
    // anew.
    keyLoading_ = false;
    Q_EMIT keyLoadFinished();
    throw;
  }
  keyLoading_ = false;
  Q_EMIT keyLoadFinished();
#endif
}

#ifndef Q_OS_WIN
namespace {

// The key of a key file, or nothing when there is none.
std::optional<QByteArray> readKeyFile(const QString& path) {
  // Only a missing file gives nothing. A damaged one throws, so loadKey() never goes on to put a
  // new key in its place.
  bool exists = false;
  QByteArray stored = readWholeFile(path, exists);
  if (!exists) return std::nullopt;
  QByteArray key = QByteArray::fromBase64(stored.trimmed());
  posWipe(stored);
  if (key.size() != kAesKeyBytes) fail("Secure store key is damaged");
  return key;
}

// Waits for a lock file without holding up the event loop; a lock left by a process that is
// gone is taken over.
QCoro::Task<bool> acquire(QLockFile& lock, std::chrono::milliseconds timeout) {
  QElapsedTimer waited;
  waited.start();
  while (!lock.tryLock(0)) {
    // Errors other than a lock held by someone else, such as missing permission, do not pass with
    // time, so waiting stops at once.
    if (lock.error() != QLockFile::LockFailedError) co_return false;
    if (waited.elapsed() >= timeout.count()) co_return false;
    // With the default limit of 15000 ms this makes about 750 attempts at most.
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
  }
  co_return true;
}

// True when the keyring holds exactly this key after writing it.
QCoro::Task<bool> keepInKeyring(PosSecureStoreKeyring& keyring, QByteArray key) {
  // A failed write, a missing answer and a differing key all give false, and the caller then
  // relies on the key file. The keyring is held by reference and must outlive the task.
  auto writing = keyring.writeKey(key);
  if (!co_await writing) co_return false;
  auto reading = keyring.readKey();
  PosKeyringRead check = co_await reading;
  const bool same = check.kind == PosKeyringRead::Kind::key && check.key == key;
  posWipe(check.key);
  co_return same;
}

}  // namespace
#endif

QCoro::Task<> PosFileSecureStore::loadKey() {
#ifdef Q_OS_WIN
  // The account's data protection keeps the key.
  keyLocation_ = PosSecureStoreKeyLocation::keyring;
#else
  // One process at a time decides the key, from the first look at the key file to the
  // keyring's read-back, so that two first starts at once adopt one key.
  QLockFile lock(options_.keyPath + QStringLiteral(".lock"));
  auto locking = acquire(lock, options_.keyLockTimeout);
  if (!co_await locking) fail("Secure store is busy");

  std::optional<QByteArray> fileKey = readKeyFile(options_.keyPath);
  // This must not start out as absent: that kind leads to options_.keyring being dereferenced
  // below, which may be null.
  PosKeyringRead answer;
  if (options_.keyring) {
    auto reading = options_.keyring->readKey();
    answer = co_await reading;
  }
  // Checked before either source is used, so a keyring entry of the wrong length stops the load
  // even when a key file exists.
  if (answer.kind == PosKeyringRead::Kind::key && answer.key.size() != kAesKeyBytes)
    fail("Secure store key is damaged");

  if (fileKey) {
    key_ = *fileKey;
    keyLocation_ = PosSecureStoreKeyLocation::file;
    // The key moves into a keyring that answers; the file goes once the keyring holds it.
    // A keyring holding another key is left alone: the file's key is the one that seals.
    bool inKeyring = answer.kind == PosKeyringRead::Kind::key && answer.key == *fileKey;
    if (answer.kind == PosKeyringRead::Kind::absent) {
      auto moving = keepInKeyring(*options_.keyring, *fileKey);
      inKeyring = co_await moving;
    }
    // If the removal fails, the location stays at file. The next start finds the same key in both
    // places, skips the write and tries the removal again.
    if (inKeyring && posRemoveFileDurably(options_.keyPath))
      keyLocation_ = PosSecureStoreKeyLocation::keyring;
    // key_ shares this buffer, so the wipe only drops a reference and key_ keeps its bytes.
    posWipe(*fileKey);
    posWipe(answer.key);
    co_return;
  }
  if (answer.kind == PosKeyringRead::Kind::key) {
    key_ = answer.key;
    keyLocation_ = PosSecureStoreKeyLocation::keyring;
    posWipe(answer.key);
    co_return;
  }
  // A sealed file without its key stays as it is; a new key would make it unreadable.
  if (QFile::exists(options_.storePath)) fail("Secure store key unavailable");

  QByteArray key = posSecureRandomBytes(kAesKeyBytes);
  // Only a keyring that reports no entry is given the new key. One that did not answer may already
  // hold a key, which a write would replace.
  if (answer.kind == PosKeyringRead::Kind::absent) {
    auto keeping = keepInKeyring(*options_.keyring, key);
    if (co_await keeping) {
      key_ = key;
      keyLocation_ = PosSecureStoreKeyLocation::keyring;
      posWipe(key);
      co_return;
    }
  }
  // The file gets the same key that was offered to the keyring, so a keyring write that finishes
  // after its timeout still agrees with the file.
  QByteArray encoded = key.toBase64();
  writeOwnerOnly(options_.keyPath, encoded);
  bool exists = false;
  QByteArray back = readWholeFile(options_.keyPath, exists);
  const bool same = back.trimmed() == encoded;
  posWipe(back);
  posWipe(encoded);
  if (!same) fail("Secure store key was not durably saved");
  // Set only after the read-back matched; a failure before this leaves key_ empty, and no entry is
  // sealed under a key that might be lost.
  key_ = key;
  keyLocation_ = PosSecureStoreKeyLocation::file;
  posWipe(key);
#endif
  co_return;
}

namespace {

// A store file that does not exist yet counts as an empty store, so lookups find nothing and the
// first write starts from there.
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
  // The encoded text is passed on as a temporary, so seal() is its only owner and its wipe reaches
  // the real bytes.
  writeOwnerOnly(path, seal(key, encodeEntries(entries)));
#endif
}

// Unpaired surrogates are refused because the conversion to UTF-8 would replace them, and two
// different names could then become one.
std::string keyText(const QString& key) {
  if (!key.isValidUtf16() || key.isEmpty())
    throw PosArgumentError(QStringLiteral("Invalid secure store key"));
  return key.toStdString();
}

#ifdef Q_OS_WIN
using StoreChangeLock = QLockFile;
#else
// Holds the store's lock file with flock: QLockFile syncs its lock file to disk on every
// change, a flush that keeps nothing (the kernel lets go of the lock with the process).
class StoreChangeLock {
 public:
  // O_CLOEXEC keeps a started child process from inheriting the descriptor and, with it, the lock.
  // If opening fails, tryLock() returns false and the caller reports the store as busy.
  explicit StoreChangeLock(const QString& path)
      : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~StoreChangeLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  StoreChangeLock(const StoreChangeLock&) = delete;
  StoreChangeLock& operator=(const StoreChangeLock&) = delete;

  bool tryLock(int timeoutMs) {
    if (fd_ < 0) return false;
    QElapsedTimer waited;
    waited.start();
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // A lock held elsewhere or an interrupting signal is worth another try; other errors end the
      // wait.
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (waited.elapsed() >= timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  int fd_;
};
#endif

}  // namespace

// Needs key_ loaded by ensureKey(). It is no coroutine, so no other call on this thread can slip
// in between loading and saving.
void PosFileSecureStore::change(const QList<QPair<QString, std::optional<QString>>>& changes) {
  // Every name and value is checked before the file is touched; the last change of a name wins.
  std::map<std::string, std::optional<std::string>> wanted;
  for (const auto& [key, value] : changes) {
    const std::string name = keyText(key);
    std::optional<std::string> text;
    if (value) {
      if (!value->isValidUtf16())
        throw PosArgumentError(QStringLiteral("Secure store value is not valid Unicode"));
      text = value->toStdString();
    }
    wanted[name] = std::move(text);
  }
  if (wanted.empty()) return;
  StoreChangeLock lock(options_.storePath + QStringLiteral(".lock"));
  if (!lock.tryLock(kLockTimeoutMs)) fail("Secure store is busy");
  // Loaded only once the lock is held: if two processes each add a name, the second starts from
  // the file with the first one's entry and keeps it.
  Entries entries = loadEntries(options_.storePath, key_);
  bool changed = false;
  for (const auto& [name, text] : wanted) {
    const auto existing = entries.find(name);
    if (text) {
      // A value the file already holds, read under the lock, is durable as it is.
      if (existing != entries.end() && existing->second == *text) continue;
      entries[name] = *text;
      changed = true;
    } else if (existing != entries.end()) {
      entries.erase(existing);
      changed = true;
    }
  }
  // Removing a name that is not there, for example, neither rewrites the file nor creates one.
  if (!changed) return;
  saveEntries(options_.storePath, key_, entries);
  // Read back from storage, never from what was just held in memory.
  const Entries back = loadEntries(options_.storePath, key_);
  // Compares just the names of this call: a set one must hold its new value, a removed one must be
  // gone.
  for (const auto& [name, text] : wanted) {
    const auto found = back.find(name);
    const bool durable =
        text ? (found != back.end() && found->second == *text) : found == back.end();
    if (!durable) fail("Secure store write was not durable");
  }
}

QCoro::Task<std::optional<QString>> PosFileSecureStore::read(QString key) {
  const std::string name = keyText(key);
  co_await ensureKey();
  const Entries entries = loadEntries(options_.storePath, key_);
  const auto found = entries.find(name);
  if (found == entries.end()) co_return std::nullopt;
  co_return QString::fromStdString(found->second);
}

// Loads the file once for the whole list, so the values belong to one state of the store. A name
// given twice gets its value twice, and an empty list does not touch the store file.
QCoro::Task<QList<std::optional<QString>>> PosFileSecureStore::readAll(QStringList keys) {
  std::vector<std::string> names;
  for (const QString& key : keys) names.push_back(keyText(key));
  co_await ensureKey();
  QList<std::optional<QString>> values;
  if (names.empty()) co_return values;
  const Entries entries = loadEntries(options_.storePath, key_);
  for (const std::string& name : names) {
    const auto found = entries.find(name);
    if (found == entries.end())
      values.append(std::nullopt);
    else
      values.append(QString::fromStdString(found->second));
  }
  co_return values;
}

QCoro::Task<bool> PosFileSecureStore::containsKey(QString key) {
  const std::string name = keyText(key);
  co_await ensureKey();
  co_return loadEntries(options_.storePath, key_).count(name) > 0;
}

QCoro::Task<> PosFileSecureStore::write(QString key, QString value) {
  // Called for its exception alone, so that a bad name is refused before the key is fetched.
  keyText(key);
  co_await ensureKey();
  change({{key, value}});
}

QCoro::Task<> PosFileSecureStore::remove(QString key) {
  keyText(key);
  co_await ensureKey();
  change({{key, std::nullopt}});
}

// The batch shares one lock and one save, so a bad name or value anywhere in it leaves the file as
// it was. An empty batch takes no lock.
QCoro::Task<> PosFileSecureStore::writeAll(PosSecureStoreEntries entries) {
  QList<QPair<QString, std::optional<QString>>> changes;
  for (const QPair<QString, QString>& entry : entries) {
    keyText(entry.first);
    changes.append({entry.first, entry.second});
  }
  co_await ensureKey();
  change(changes);
}

// Names without an entry are passed over; if none of them is present, nothing is saved.
QCoro::Task<> PosFileSecureStore::removeAll(QStringList keys) {
  QList<QPair<QString, std::optional<QString>>> changes;
  for (const QString& key : keys) {
    keyText(key);
    changes.append({key, std::nullopt});
  }
  co_await ensureKey();
  change(changes);
}

std::shared_ptr<PosSecureStore> posSecureStoreProvider() {
  // All callers share this instance, and so one key fetch. If open() throws, the static stays
  // unset and the next call tries again.
  static const std::shared_ptr<PosSecureStore> store = PosFileSecureStore::open();
  return store;
}

}  // namespace pos

#include "moc_pos_file_secure_store.cpp"
