/*
 * Fetches update files over HTTP and puts a package in place only after its size and SHA-256
 * match. The client starts exchanges, each of which wraps one network reply with its own timeouts
 * and wakes a waiting coroutine when something happens. The downloader appends the bytes to a
 * ".part" file in a private folder, resumes it on a later attempt, hashes it on a worker thread
 * and renames it at the end. Its shared state allows one run at a time: a new download or a cancel
 * stops the current run and waits for its end before going on.
 */
#include "apps/pos/features/update/data/pos_update_artifact_downloader_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTimer>
#include <QtConcurrent>
#include <atomic>
#include <cerrno>

#include "apps/pos/shared/platform/pos_app_paths.h"

namespace pos {

namespace {

using Kind = POSUpdateHttpError::Kind;

QString httpErrorText(Kind kind, int status) {
  switch (kind) {
    case Kind::connectTimeout:
      return QStringLiteral("Update server did not connect in time");
    case Kind::sendTimeout:
      return QStringLiteral("Update request could not be sent in time");
    case Kind::receiveTimeout:
      return QStringLiteral("Update server stopped answering");
    case Kind::badStatus:
      return QStringLiteral("Update server answered with status %1").arg(status);
    case Kind::cancelled:
      return QStringLiteral("Update download was cancelled");
    case Kind::connectionFailed:
      return QStringLiteral("Update server connection failed");
    case Kind::tlsFailure:
      return QStringLiteral("Update server's certificate was refused");
    // Listed without a default, so a compiler with switch warnings can point out a new kind that
    // has no text yet.
    case Kind::otherNetwork:
      break;
  }
  return QStringLiteral("Update request failed");
}

// Errors of the network layer (1-99) and a broken protocol mean the answer did not come whole.
bool brokeOnTheWay(QNetworkReply::NetworkError error) {
  // A 404 is reported by Qt as error 203 and so does not count here: the answer came whole, and
  // the caller judges it by its status.
  const int code = static_cast<int>(error);
  return (code >= 1 && code <= 99) || error == QNetworkReply::ProtocolFailure;
}

Kind kindOfNetworkError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      return Kind::connectionFailed;
    case QNetworkReply::SslHandshakeFailedError:
      return Kind::tlsFailure;
    case QNetworkReply::OperationCanceledError:
      return Kind::cancelled;
    // Also takes NoError, which arrives here when a reply finished without any HTTP status.
    default:
      return Kind::otherNetwork;
  }
}

// The folder of downloads, opened without following a link and checked before anything is
// written in it.
class UpdateFolder {
 public:
  // The source is left with -1, so its destructor does not close the descriptor that now belongs
  // to this object.
  UpdateFolder(UpdateFolder&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  UpdateFolder(const UpdateFolder&) = delete;
  UpdateFolder& operator=(const UpdateFolder&) = delete;
  ~UpdateFolder() {
    if (fd_ >= 0) ::close(fd_);
  }

  static UpdateFolder open(const QString& dataFolder) {
    const QString base = QDir::cleanPath(dataFolder);
    const QString path = base + u'/' + QLatin1String(POSUpdateArtifactDownloader::kFolderName);
    if (base.isEmpty() || !QDir().mkpath(base))
      throw PosFileSystemError(QStringLiteral("Cannot create the terminal's data folder"), base);
    const QByteArray native = QFile::encodeName(path);
    // An existing folder is accepted at this point, because owner and mode are checked below on
    // the opened descriptor rather than on the path.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
      throw PosFileSystemError(QStringLiteral("Cannot create the update folder"), path, errno);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw refused(path, errno);
    // Owns the descriptor from here on, so the throws below close it.
    UpdateFolder folder(fd, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw refused(path, errno);
    // Only this user may see or change what is about to be handed to the installer.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0777) != 0700)
      throw refused(path, 0);
    // The later file operations resolve names against this descriptor. Replacing the folder at its
    // path afterwards does not redirect them.
    return folder;
  }

  int fd() const { return fd_; }
  QString pathOf(const QString& name) const { return path_ + u'/' + name; }

  // Length of a regular file; none when it is absent. Anything else in its place is refused.
  std::optional<qint64> lengthOf(const QString& name) const {
    struct stat info {};
    // Looks at the entry itself: a symbolic link is not followed and fails the regular-file test
    // below.
    if (::fstatat(fd_, native(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;
      throw PosFileSystemError(QStringLiteral("Cannot read the update file"), pathOf(name), errno);
    }
    if (!S_ISREG(info.st_mode))
      throw PosFileSystemError(QStringLiteral("Update file is not a regular file"), pathOf(name));
    return info.st_size;
  }

  // True when the file is gone (or was never there).
  bool remove(const QString& name) const {
    // The errno of a failed unlink is still set on return, and removeOrFail puts it into its
    // error.
    return ::unlinkat(fd_, native(name).constData(), 0) == 0 || errno == ENOENT;
  }

  void removeOrFail(const QString& name) const {
    if (!remove(name))
      throw PosFileSystemError(QStringLiteral("Cannot delete the update file"), pathOf(name),
                               errno);
  }

  int openForWriting(const QString& name, bool append) const {
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    const int fd = ::openat(fd_, native(name).constData(), flags, 0600);
    if (fd < 0)
      throw PosFileSystemError(QStringLiteral("Cannot open the update file"), pathOf(name), errno);
    struct stat info {};
    // The open can succeed on something other than a regular file, such as a device, so the type
    // is checked on the descriptor before any byte is written.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      throw PosFileSystemError(QStringLiteral("Update file is not a regular file"), pathOf(name));
    }
    return fd;
  }

  void rename(const QString& from, const QString& to) const {
    // Both names are in the same folder, so the move is atomic and replaces an existing target. A
    // reader of the final name sees a whole file or none.
    if (::renameat(fd_, native(from).constData(), fd_, native(to).constData()) != 0)
      throw PosFileSystemError(QStringLiteral("Cannot move the verified update into place"),
                               pathOf(to), errno);
  }

  static QByteArray native(const QString& name) { return QFile::encodeName(name); }

 private:
  UpdateFolder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
  static PosFileSystemError refused(const QString& path, int error) {
    return PosFileSystemError(QStringLiteral("Update folder is not a private folder of this user"),
                              path, error);
  }

  int fd_;
  QString path_;
};

// The partial file while bytes go into it; closed on every path.
class PartialFile {
 public:
  explicit PartialFile(int fd) : fd_(fd) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { close(); }

  void write(const QByteArray& bytes, const QString& path) {
    const char* at = bytes.constData();
    qint64 left = bytes.size();
    // A single write may take only part of the bytes: of 65536 it may accept 40000, and the next
    // round writes the other 25536. An interrupted call is simply repeated.
    while (left > 0) {
      const ssize_t written = ::write(fd_, at, static_cast<size_t>(left));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0)
        throw PosFileSystemError(QStringLiteral("Cannot write the update file"), path, errno);
      at += written;
      left -= written;
    }
  }

  // Some file systems report a failed write only on close, so the transfer ends with this checked
  // close, while the destructor ignores the result. The descriptor is given up first, so it is
  // never closed twice.
  void closeOrFail(const QString& path) {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0)
      throw PosFileSystemError(QStringLiteral("Cannot write the update file"), path, errno);
  }

  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// An empty hash marks the failure, since a real digest always has 64 characters; the error then
// holds the errno.
struct FileDigest {
  QString sha256;  // lower-case hexadecimal; empty when the file could not be read
  int error = 0;
};

// Streamed from disk in blocks; runs on a worker thread. `folderFd` is the worker's own copy.
// A cancelled download stops it between two blocks (ECANCELED).
FileDigest sha256OfFile(int folderFd, QByteArray name, std::shared_ptr<std::atomic_bool> stop) {
  FileDigest digest;
  const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::close(folderFd);
  if (fd < 0) {
    digest.error = errno;
    return digest;
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(1024 * 1024, Qt::Uninitialized);
  for (;;) {
    // Tested before each block of 1 MiB, so a cancel waits for one block at most and not for the
    // whole package.
    if (stop->load()) {
      digest.error = ECANCELED;
      ::close(fd);
      return digest;
    }
    const ssize_t got = ::read(fd, block.data(), static_cast<size_t>(block.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      digest.error = errno;
      ::close(fd);
      return digest;
    }
    // Only a read of 0 is the end of the file; a short read is hashed as it is and the loop goes
    // on.
    if (got == 0) break;
    hash.addData(QByteArrayView(block.constData(), got));
  }
  ::close(fd);
  digest.sha256 = QString::fromLatin1(hash.result().toHex());
  return digest;
}

}  // namespace

POSUpdateHttpError::POSUpdateHttpError(Kind kind, int statusCode)
    : PosError(httpErrorText(kind, statusCode)), kind_(kind), statusCode_(statusCode) {}

// --- One exchange

POSUpdateExchange::POSUpdateExchange(QNetworkReply* reply, const POSUpdateHttpOptions& options)
    : reply_(reply) {
  // Each timer ends the exchange with its own kind, so the error tells which stage took too long.
  // They are children of the exchange and go away with it.
  auto timer = [this](std::chrono::milliseconds interval, Kind kind) {
    auto* made = new QTimer(this);
    made->setSingleShot(true);
    made->setInterval(interval);
    connect(made, &QTimer::timeout, this, [this, kind] { abort(kind); });
    return made;
  };
  connectTimer_ = timer(options.connectTimeout, Kind::connectTimeout);
  sendTimer_ = timer(options.sendTimeout, Kind::sendTimeout);
  receiveTimer_ = timer(options.receiveTimeout, Kind::receiveTimeout);

  // Connected (and encrypted): the request has the send time to go out.
  connect(reply, &QNetworkReply::encrypted, this, [this] {
    connectTimer_->stop();
    // The request may already have been marked as sent, and then the send timer must not start
    // again, as nothing would stop it before the finish.
    if (!sent_) sendTimer_->start();
  });
  connect(reply, &QNetworkReply::requestSent, this, [this] {
    markSent();
    receiveTimer_->start();
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, &POSUpdateExchange::onActivity);
  connect(reply, &QIODevice::readyRead, this, &POSUpdateExchange::onActivity);
  connect(reply, &QNetworkReply::downloadProgress, this, [this] {
    // Restarted with every sign of progress, so the receive timeout limits the silence between
    // bytes and not the length of the whole download.
    if (sent_ && !finished_) receiveTimer_->start();
  });
  connect(reply, &QNetworkReply::finished, this, &POSUpdateExchange::onFinished);
  // A manager that goes away takes its replies along; the exchange then ends as cancelled.
  connect(reply, &QObject::destroyed, this, [this] {
    if (finished_) return;
    if (!abortKind_) abortKind_ = Kind::cancelled;
    onFinished();
  });
  connectTimer_->start();
  // A reply that is already finished emits no further signal, so the end is delivered by hand. It
  // waits for the next turn of the event loop, when the constructor's caller can already hold the
  // exchange.
  if (reply->isFinished()) QTimer::singleShot(0, this, &POSUpdateExchange::onFinished);
}

POSUpdateExchange::~POSUpdateExchange() {
  if (reply_) {
    // Disconnected first, because abort emits finished at once and would call back into an object
    // that is being destroyed. The reply is deleted later, as this may run while one of its
    // signals is still being delivered.
    disconnect(reply_, nullptr, this, nullptr);
    if (!reply_->isFinished()) reply_->abort();
    reply_->deleteLater();
  }
}

void POSUpdateExchange::markSent() {
  sent_ = true;
  connectTimer_->stop();
  sendTimer_->stop();
}

void POSUpdateExchange::wake() {
  // Several signals in one turn lead to a single resume. Without a waiter nothing is queued, so a
  // coroutine has to look at the exchange's state before it waits.
  if (!waiter_ || wakeQueued_) return;
  wakeQueued_ = true;
  // On the next turn, never from inside Qt's signal: the owner may destroy the reply.
  QMetaObject::invokeMethod(
      this,
      [this] {
        wakeQueued_ = false;
        // The waiter is taken out before it is resumed, because the coroutine may wait again at
        // once or destroy this exchange. Nothing may touch the members after the resume.
        if (const auto waiter = std::exchange(waiter_, {})) waiter.resume();
      },
      Qt::QueuedConnection);
}

void POSUpdateExchange::onActivity() {
  if (finished_) return;
  // An answer under way means the request went out, whichever signals came before it.
  markSent();
  receiveTimer_->start();
  emit activity();
  wake();
}

void POSUpdateExchange::onFinished() {
  // Runs once although several paths lead here: the reply's finished signal, its destruction and
  // an abort. The first one settles the failure.
  if (finished_) return;
  finished_ = true;
  connectTimer_->stop();
  sendTimer_->stop();
  receiveTimer_->stop();
  // The reason for an abort goes before the reply's own error, which would only say that the
  // operation was cancelled and hide a timeout.
  if (abortKind_) {
    failure_ = POSUpdateHttpError(*abortKind_);
  } else if (!reply_) {
    failure_ = POSUpdateHttpError(Kind::cancelled);
  } else if (brokeOnTheWay(reply_->error()) || status() == 0) {
    failure_ = POSUpdateHttpError(kindOfNetworkError(reply_->error()));
  }
  emit activity();
  wake();
}

// A finished exchange counts as known too, so a loop waiting for the headers also ends when the
// connection fails. The status is then 0.
bool POSUpdateExchange::headersKnown() const { return finished_ || status() != 0; }

int POSUpdateExchange::status() const {
  if (!reply_) return 0;
  // Without a status line the attribute is missing and converts to 0, which the other methods read
  // as "no answer yet".
  return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QByteArray POSUpdateExchange::header(const QByteArray& name) const {
  return reply_ ? reply_->rawHeader(name) : QByteArray();
}

qint64 POSUpdateExchange::bytesAvailable() const {
  // Reports nothing after an abort, so reading loops stop at once instead of draining what Qt
  // still has buffered.
  return reply_ && !abortKind_ ? reply_->bytesAvailable() : 0;
}

QByteArray POSUpdateExchange::read(qint64 maxBytes) {
  return reply_ ? reply_->read(maxBytes) : QByteArray();
}

void POSUpdateExchange::abort(Kind kind) {
  if (finished_ || abortKind_) return;
  // Set before the reply is aborted, because the abort emits finished synchronously and onFinished
  // reads the kind. The call after it covers a reply that is gone or emits nothing; a second run
  // returns early.
  abortKind_ = kind;
  if (reply_) {
    reply_->abort();
  }
  onFinished();
}

std::optional<POSUpdateHttpError> POSUpdateExchange::failure() const { return failure_; }

// --- The client

POSUpdateHttpClient::POSUpdateHttpClient(POSUpdateHttpOptions options)
    : options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>()) {
  // Qt follows redirects unless told not to, which would take a request past the trust rules.
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // Switches off Qt's own transfer timeout, so that the three timers of the exchange alone decide
  // and the error names the stage.
  network_->setTransferTimeout(0);
}

POSUpdateHttpClient::~POSUpdateHttpClient() = default;

std::unique_ptr<POSUpdateExchange> POSUpdateHttpClient::get(const QUrl& url,
                                                            const POSUpdateHeaders& headers,
                                                            qint64 readBufferBytes) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setTransferTimeout(0);
  if (!options_.testCaCertificates.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(options_.testCaCertificates);
    request.setSslConfiguration(tls);
  }
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  QNetworkReply* reply = network_->get(request);
  // With a limit Qt stops reading from the socket once the buffer is full, so a slow disk holds
  // the sender back instead of filling the memory.
  if (readBufferBytes > 0) reply->setReadBufferSize(readBufferBytes);
  return std::make_unique<POSUpdateExchange>(reply, options_);
}

QCoro::Task<QByteArray> POSUpdateHttpClient::fetch(QUrl url, POSUpdateHeaders headers,
                                                   qint64 maxBytes) {
  const std::unique_ptr<POSUpdateExchange> exchange = get(url, headers);
  QByteArray body;
  bool tooLarge = false;
  for (;;) {
    // Anything but 200 is given up before its body is read. Redirects are not followed, so a 301
    // ends here as well and is thrown below as a bad status.
    if (exchange->headersKnown() && !exchange->isFinished() && exchange->status() != 200) {
      exchange->abort(Kind::cancelled);
      break;
    }
    while (exchange->bytesAvailable() > 0) {
      const QByteArray chunk = exchange->read(exchange->bytesAvailable());
      if (chunk.isEmpty()) break;
      body += chunk;
      // A body of exactly maxBytes still passes. The size is counted on what has arrived, so it
      // holds without a Content-Length or with a wrong one.
      if (body.size() > maxBytes) {
        tooLarge = true;
        exchange->abort(Kind::cancelled);
        break;
      }
    }
    // Tested after the buffer was drained, since the last bytes can arrive together with the end.
    if (exchange->isFinished()) break;
    co_await exchange->nextActivity();
  }
  // The order of these checks matters: the two aborts above leave a failure that says "cancelled",
  // which would hide the real reason if it were looked at first.
  if (tooLarge) throw PosFormatError(QStringLiteral("Update manifest is too large"));
  const int status = exchange->status();
  if (status != 0 && status != 200) throw POSUpdateHttpError(Kind::badStatus, status);
  if (const auto failure = exchange->failure()) throw *failure;
  co_return body;
}

QString posUpdateDataFolder() { return posApplicationSupportDir(); }

// Example with offset 400: "bytes 400-999/1000" splits into 400, 999 and 1000 and is accepted,
// because the first equals the offset, the last is not before it, and 999 is below 1000. With
// offset 500 the same header is refused.
bool posContentRangeStartsAt(const QByteArray& value, qint64 offset) {
  // "bytes first-last/complete" or "bytes first-last/*"; digits only.
  static constexpr qsizetype kUnit = 6;
  if (value.size() <= kUnit || value.left(kUnit).toLower() != "bytes ") return false;
  const QByteArray spec = value.mid(kUnit);
  const qsizetype dash = spec.indexOf('-');
  const qsizetype slash = spec.indexOf('/');
  // Requires at least one character before the dash, between dash and slash, and after the slash,
  // so the cuts below stay in range.
  if (dash <= 0 || slash <= dash + 1 || slash + 1 >= spec.size()) return false;
  const auto number = [](QByteArrayView digits) -> std::optional<qint64> {
    // Eighteen digits always fit into a qint64, so the sum below cannot overflow.
    if (digits.isEmpty() || digits.size() > 18) return std::nullopt;
    qint64 out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      out = out * 10 + (c - '0');
    }
    return out;
  };
  const std::optional<qint64> first = number(QByteArrayView(spec).first(dash));
  const std::optional<qint64> last =
      number(QByteArrayView(spec).sliced(dash + 1, slash - dash - 1));
  const QByteArrayView completeText = QByteArrayView(spec).sliced(slash + 1);
  if (!first || !last || *first != offset || *last < *first) return false;
  if (completeText == "*") return true;
  const std::optional<qint64> complete = number(completeText);
  return complete && *last < *complete;
}

// --- The downloader

// One download: its cancellation token while the transfer runs, and its end.
class POSUpdateDownloadRun : public QObject {
  Q_OBJECT
 public:
  bool cancelled = false;
  bool ended = false;
  // Becomes null by itself when the exchange is destroyed, so a late cancel does not reach a dead
  // object.
  QPointer<POSUpdateExchange> exchange;
  // Read by the checksum's worker.
  std::shared_ptr<std::atomic_bool> stopHashing = std::make_shared<std::atomic_bool>(false);

  // Covers both stages: the abort ends a running transfer, the flag stops the checksum. It only
  // asks for the end; the run is over when finished is emitted.
  void cancel() {
    cancelled = true;
    stopHashing->store(true);
    if (exchange) exchange->abort(Kind::cancelled);
  }
  void end() {
    // Set before the signal, because a resumed waiter tests it and would otherwise wait for a
    // signal that does not come again.
    ended = true;
    emit finished();
  }

 signals:
  void finished();
};

using DownloadRun = POSUpdateDownloadRun;

namespace {

const QString kResumeRejected = QStringLiteral("Update server rejected resume request");
const QString kBodyEmpty = QStringLiteral("Update response body is empty");
const QString kTooLarge = QStringLiteral("Update exceeds declared size");
const QString kSizeMismatch = QStringLiteral("Downloaded update size does not match");
const QString kChecksumMismatch = QStringLiteral("Downloaded update checksum does not match");

}  // namespace

// Shared between the downloader and its coroutines, so a download that outlives the downloader can
// still finish its bookkeeping.
struct POSUpdateArtifactDownloader::State {
  std::shared_ptr<DownloadRun> token;  // the transfer under way
  std::shared_ptr<DownloadRun> last;   // the last download started, until it ends

  void forget(const std::shared_ptr<DownloadRun>& run) {
    // Clears the token only if it still belongs to this run, so a run that ends late does not wipe
    // out its successor's.
    if (token == run) token.reset();
  }
};

POSUpdateArtifactDownloader::POSUpdateArtifactDownloader(
    std::shared_ptr<POSUpdateHttpClient> client, DataFolder dataFolder)
    : client_(std::move(client)),
      dataFolder_(std::move(dataFolder)),
      state_(std::make_shared<State>()) {}

POSUpdateArtifactDownloader::~POSUpdateArtifactDownloader() {
  // Cancels without waiting, as a destructor cannot suspend. The coroutine goes on to its end with
  // its own copies of the state and the client.
  if (state_->last && !state_->last->ended) state_->last->cancel();
}

bool POSUpdateArtifactDownloader::transferring() const { return state_->token != nullptr; }

// Replaces each character outside ASCII letters, digits, dot, underscore and hyphen, so "POS
// 1.2/a.apk" becomes "POS_1.2_a.apk". Without a slash the result is a single name inside the
// update folder. Different names can end up the same.
QString POSUpdateArtifactDownloader::sanitizedFileName(const QString& name) {
  QString out = name;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    const bool kept = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                      (u >= u'0' && u <= u'9') || u == u'.' || u == u'_' || u == u'-';
    if (!kept) c = u'_';
  }
  return out;
}

QCoro::Task<> POSUpdateArtifactDownloader::cancel() {
  const std::shared_ptr<State> state = state_;
  // Until the verified file is in place: a download stopped while its checksum is computed
  // must not put a file there after the caller was told it stopped.
  const std::shared_ptr<DownloadRun> run = state->last;
  if (!run || run->ended) co_return;
  run->cancel();
  // Dropped before the wait, so transferring() turns false at once while the run is still winding
  // down.
  state->forget(run);
  co_await qCoro(run.get(), &DownloadRun::finished);
}

QCoro::Task<POSDownloadedArtifact> POSUpdateArtifactDownloader::download(
    POSUpdateArtifact artifact, POSDownloadProgressCallback onProgress) {
  // Copies of the members live in the coroutine, which after a suspension may no longer use this
  // object.
  const std::shared_ptr<State> state = state_;
  const std::shared_ptr<POSUpdateHttpClient> client = client_;
  const DataFolder dataFolder = dataFolder_;

  // One at a time: the one under way, in its transfer or its checksum, is cancelled and waited
  // for, so two never work on the same files.
  while (state->last && !state->last->ended) {
    const std::shared_ptr<DownloadRun> previous = state->last;
    previous->cancel();
    state->forget(previous);
    // The loop tests again after the wait: if two calls waited for the same run, the first to
    // resume has become the new last one, and the second has to cancel it in turn.
    co_await qCoro(previous.get(), &DownloadRun::finished);
  }
  const auto run = std::make_shared<DownloadRun>();
  state->last = run;
  // Declared before the folder, the exchange and the file, so it runs after they are destroyed.
  // Whoever waits for the end therefore finds the files closed, and the end is announced on a
  // throw as well.
  const auto ending = qScopeGuard([state, run] {
    state->forget(run);
    run->end();
  });

  const UpdateFolder folder = UpdateFolder::open(dataFolder());
  const QString finalName = sanitizedFileName(artifact.fileName());
  const QString partName = finalName + QStringLiteral(".part");
  const QString partPath = folder.pathOf(partName);

  // An earlier package goes first, so a file under the final name always comes from a download
  // that passed its checksum.
  folder.removeOrFail(finalName);
  qint64 offset = folder.lengthOf(partName).value_or(0);
  // Only a shorter file can be resumed. One of full size, left by a cancelled checksum, or a
  // longer one is dropped and the download starts from 0.
  if (offset >= artifact.sizeBytes) {
    folder.remove(partName);
    offset = 0;
  }

  state->token = run;
  POSUpdateHeaders headers{{"Accept", "application/octet-stream"},
                           // Byte ranges count the bytes as stored, never a re-encoding.
                           {"Accept-Encoding", "identity"}};
  // With 400 of 1000 bytes on disk this asks for "bytes=400-", which means everything from the
  // 401st byte on.
  if (offset > 0) headers.append({"Range", "bytes=" + QByteArray::number(offset) + '-'});
  const std::unique_ptr<POSUpdateExchange> exchange =
      client->get(artifact.downloadUrl, headers, kReadBufferBytes);
  run->exchange = exchange.get();

  while (!exchange->headersKnown()) co_await exchange->nextActivity();
  const int status = exchange->status();
  // A cancel or a connection failure before the headers shows as status 0 and is thrown with its
  // own kind; a real status is reported as such.
  if (status != 200 && status != 206) {
    exchange->abort(Kind::cancelled);
    if (status != 0) throw POSUpdateHttpError(Kind::badStatus, status);
    throw exchange->failure().value_or(POSUpdateHttpError(Kind::otherNetwork));
  }
  // The server ignored the range and sends the whole file, so the bytes on disk are discarded;
  // appending to them would duplicate the beginning.
  if (status == 200 && offset > 0) {
    folder.remove(partName);
    offset = 0;
  }
  if (offset > 0 && status != 206) throw PosFileSystemError(kResumeRejected);
  // Bytes of another place in the file would be appended as if they were the next ones.
  if (status == 206 && !posContentRangeStartsAt(exchange->header("Content-Range"), offset))
    throw PosFileSystemError(kResumeRejected);
  if (exchange->header("Content-Length") == "0") throw PosFileSystemError(kBodyEmpty);

  // Appends to a resumed file and truncates otherwise. A throw below leaves the partial file on
  // disk for the next attempt.
  PartialFile file(folder.openForWriting(partName, offset > 0));
  // Counts from the start of the file and not of this transfer, so progress after a resume at 400
  // goes on from 400.
  qint64 received = offset;
  for (;;) {
    while (exchange->bytesAvailable() > 0) {
      const QByteArray chunk = exchange->read(kReadBufferBytes);
      if (chunk.isEmpty()) break;
      file.write(chunk, partPath);
      received += chunk.size();
      // Checked after the write, so the file on disk is now longer than declared; the next
      // download sees that and starts afresh.
      if (received > artifact.sizeBytes) throw PosFileSystemError(kTooLarge);
      if (onProgress) onProgress({received, artifact.sizeBytes, false});
    }
    if (exchange->isFinished()) break;
    co_await exchange->nextActivity();
  }
  // Looked at only after the buffered bytes were written, so a connection that broke off still
  // leaves as much as possible to resume from.
  if (const auto failure = exchange->failure()) throw *failure;
  // Must come before the checksum, which opens the file anew: a failed write has to surface here
  // and not as a wrong hash.
  file.closeOrFail(partPath);
  // The transfer is over, but the run stays the state's last one, so a cancel still reaches the
  // checksum.
  state->forget(run);

  // A file that came out too short is kept and continued by the next download.
  if (received != artifact.sizeBytes) throw PosFileSystemError(kSizeMismatch);
  // The only report with true as its last value: the bytes are complete and the checksum begins.
  if (onProgress) onProgress({received, artifact.sizeBytes, true});

  // The worker gets a descriptor of its own and closes it itself, so it does not depend on how
  // long this coroutine's folder lives.
  const int workerFolder = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (workerFolder < 0)
    throw PosFileSystemError(QStringLiteral("Cannot read the update file"), partPath, errno);
  auto hashing = QtConcurrent::run(sha256OfFile, workerFolder, UpdateFolder::native(partName),
                                   run->stopHashing);
  // The thread is free while the file is hashed, so a cancel can arrive during this wait. That is
  // why the flag is tested before the digest: a stopped hash would otherwise be reported as an
  // unreadable file.
  const FileDigest digest = co_await hashing;
  // Cancelled while verifying: the complete partial file stays, no verified file appears.
  if (run->cancelled) throw POSUpdateHttpError(Kind::cancelled);
  if (digest.sha256.isEmpty())
    throw PosFileSystemError(QStringLiteral("Cannot read the update file"), partPath, digest.error);
  // The computed digest is in lower case, so the declared one is lowered before they are compared.
  // On a mismatch the file is deleted, since nothing tells which of its bytes are wrong and
  // resuming could not repair them.
  if (digest.sha256 != artifact.sha256.toLower()) {
    folder.remove(partName);
    throw PosFileSystemError(kChecksumMismatch);
  }
  folder.rename(partName, finalName);
  POSDownloadedArtifact downloaded{folder.pathOf(finalName), artifact};
  co_return downloaded;
}

}  // namespace pos

#include "pos_update_artifact_downloader_io.moc"

#include "moc_pos_update_artifact_downloader_io.cpp"
