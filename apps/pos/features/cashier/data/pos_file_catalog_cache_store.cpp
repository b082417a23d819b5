/*
 * Keeps each value in a file whose header lets a reader tell that the file is whole and belongs to
 * the key asked for. Reading and writing hash the key on the calling thread and queue the file
 * work on a pool of one thread. The jobs report by value, and the awaiting coroutine turns a
 * failed outcome into PosStateError. An existing file that cannot be opened is a failure; one
 * whose header or digests do not fit is an absent value.
 */
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"

#include <openssl/evp.h>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_app_paths.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pos {

namespace {

// A file is the magic line, the SHA-256 of its key, the SHA-256 of its value, then the value.
const QByteArray kMagic = QByteArrayLiteral("quorvane-catalog-cache 1\n");
// SHA-256 gives 32 bytes, and hex writes two characters for each.
constexpr qsizetype kDigestHexSize = 64;

// OpenSSL's digest uses the processor's SHA instructions: a tenth of the time of Qt's for a
// large menu, read at every start.
QByteArray sha256Hex(const QByteArray& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest returns 1 on success. Otherwise Qt computes the same digest, so file names and
  // checksums agree whichever of the two ran.
  if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &size, EVP_sha256(), nullptr) ==
      1)
    return QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// No value with failed unset means that the key has no usable file.
struct ReadOutcome {
  std::optional<QByteArray> value;
  bool failed = false;
};

ReadOutcome readFile(const QString& path, const QByteArray& keyDigest) {
  QFile file(path);
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, true};
  const QByteArray bytes = file.readAll();
  // The magic line is 25 bytes and each digest with its newline 65, so the header is 25 + 2 * 65 =
  // 155 bytes and the value starts at offset 155.
  const qsizetype header = kMagic.size() + 2 * (kDigestHexSize + 1);
  // The size comes first because the at calls below need the whole header. A file of exactly 155
  // bytes can still hold a value, the empty one.
  if (bytes.size() < header || !bytes.startsWith(kMagic)) return {};
  const QByteArray storedKey = bytes.mid(kMagic.size(), kDigestHexSize);
  const QByteArray storedValue = bytes.mid(kMagic.size() + kDigestHexSize + 1, kDigestHexSize);
  if (bytes.at(kMagic.size() + kDigestHexSize) != '\n' || bytes.at(header - 1) != '\n' ||
      storedKey != keyDigest)
    return {};
  QByteArray value = bytes.mid(header);
  if (sha256Hex(value) != storedValue) return {};
  return {std::move(value), false};
}

#ifdef Q_OS_UNIX
// The rename itself is made durable by syncing the folder that holds it.
void syncFolder(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
  // The new file is already in place by now, so a folder that cannot be opened is not reported as
  // a failed write.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

bool writeFile(const QString& folder, const QString& path, const QByteArray& keyDigest,
               const QByteArray& value) {
  // QSaveFile writes to a temporary file and renames it in commit, so the old value stays readable
  // until then and survives a cancelled write.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray header = kMagic + keyDigest + '\n' + sha256Hex(value) + '\n';
  if (file.write(header) != header.size() || file.write(value) != value.size()) {
    file.cancelWriting();
    return false;
  }
  // Qt's own buffer has to reach the system first, as fsync covers only what the system already
  // holds.
  if (!file.flush()) {
    file.cancelWriting();
    return false;
  }
#ifdef Q_OS_UNIX
  // The data is synced before the rename; the other way round, a power cut could leave the final
  // name on a file without its contents.
  if (::fsync(file.handle()) != 0) {
    file.cancelWriting();
    return false;
  }
#endif
  if (!file.commit()) return false;
#ifdef Q_OS_UNIX
  syncFolder(folder);
#else
  Q_UNUSED(folder);
#endif
  return true;
}

}  // namespace

PosFileCatalogCacheStore::PosFileCatalogCacheStore(QString folder)
    : folder_(std::move(folder)), worker_(std::make_unique<QThreadPool>()) {
  if (folder_.isEmpty() || !QDir().mkpath(folder_))
    throw PosStateError(QStringLiteral("Catalog cache folder unavailable"));
  // With a single thread a read queued after a write also runs after it and finds the new value.
  worker_->setMaxThreadCount(1);
}

// The worker finishes what it was given before the store goes.
PosFileCatalogCacheStore::~PosFileCatalogCacheStore() { worker_->waitForDone(); }

std::shared_ptr<PosFileCatalogCacheStore> PosFileCatalogCacheStore::open() {
  const QString support = posApplicationSupportDir();
  if (support.isEmpty()) throw PosStateError(QStringLiteral("Catalog cache folder unavailable"));
  return std::make_shared<PosFileCatalogCacheStore>(
      QDir(support).filePath(QStringLiteral("catalog_cache")));
}

QString PosFileCatalogCacheStore::filePath(const QString& key) const {
  // The name is 64 hex digits plus ".cache", so no character of the key can trouble the file
  // system.
  return QDir(folder_).filePath(QString::fromLatin1(sha256Hex(key.toUtf8())) +
                                QStringLiteral(".cache"));
}

QCoro::Task<std::optional<QByteArray>> PosFileCatalogCacheStore::read(QString key) {
  const QString path = filePath(key);
  const QByteArray keyDigest = sha256Hex(key.toUtf8());
  auto job = [path, keyDigest] { return readFile(path, keyDigest); };
  QFuture<ReadOutcome> future = QtConcurrent::run(worker_.get(), job);
  ReadOutcome outcome = co_await future;
  if (outcome.failed) throw PosStateError(QStringLiteral("Catalog cache could not be read"));
  co_return std::move(outcome.value);
}

QCoro::Task<> PosFileCatalogCacheStore::write(QString key, QByteArray value) {
  const QString path = filePath(key);
  const QByteArray keyDigest = sha256Hex(key.toUtf8());
  // The job holds copies and not the store itself, so it touches no member while it runs.
  auto job = [folder = folder_, path, keyDigest, value = std::move(value)] {
    return writeFile(folder, path, keyDigest, value);
  };
  QFuture<bool> future = QtConcurrent::run(worker_.get(), job);
  const bool written = co_await future;
  if (!written) throw PosStateError(QStringLiteral("Catalog cache could not be written"));
}

}  // namespace pos
