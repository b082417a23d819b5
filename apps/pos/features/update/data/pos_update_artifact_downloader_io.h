// The update's own HTTP client and its one resumable, size-capped, SHA-256-verified download
// into a private folder of the terminal's own data, which no other local user can make first.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/update/domain/pos_update_gateway.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace pos {

struct POSUpdateHttpOptions {
  std::chrono::milliseconds connectTimeout{8000};
  std::chrono::milliseconds sendTimeout{8000};
  // Silence allowed while an answer is awaited or streams in.
  std::chrono::milliseconds receiveTimeout{300000};
  // Authorities trusted besides the system's; only tests give any.
  QList<QSslCertificate> testCaCertificates;
};

using POSUpdateHeaders = QList<QPair<QByteArray, QByteArray>>;

// One GET under the update's rules, watched by the connect, send and receive timers. The
// reply's bytes are read by the owner as they come; `activity` tells that something happened.
class POSUpdateExchange : public QObject {
  Q_OBJECT
 public:
  POSUpdateExchange(QNetworkReply* reply, const POSUpdateHttpOptions& options);
  ~POSUpdateExchange() override;

  // The status line and headers are in (or the exchange is over).
  bool headersKnown() const;
  bool isFinished() const { return finished_; }
  // The answer's status; 0 while unknown or when none came.
  int status() const;
  QByteArray header(const QByteArray& name) const;
  qint64 bytesAvailable() const;
  QByteArray read(qint64 maxBytes);
  // Stops the exchange; it then fails with this kind.
  void abort(POSUpdateHttpError::Kind kind);
  // Once finished: why the answer did not arrive whole; none when it did.
  std::optional<POSUpdateHttpError> failure() const;

  // Awaits the next activity or the end, resuming on a later turn of the event loop. Many
  // signals may come before that turn; the awaiting coroutine is resumed once.
  struct NextActivity {
    POSUpdateExchange* exchange;
    bool await_ready() const noexcept { return exchange->finished_; }
    void await_suspend(std::coroutine_handle<> handle) { exchange->waiter_ = handle; }
    void await_resume() const noexcept {}
  };
  NextActivity nextActivity() { return NextActivity{this}; }

 signals:
  void activity();

 private:
  void markSent();
  void onActivity();
  void onFinished();
  void wake();

  QPointer<QNetworkReply> reply_;
  QTimer* connectTimer_ = nullptr;
  QTimer* sendTimer_ = nullptr;
  QTimer* receiveTimer_ = nullptr;
  bool sent_ = false;
  bool finished_ = false;
  std::optional<POSUpdateHttpError::Kind> abortKind_;
  std::optional<POSUpdateHttpError> failure_;
  std::coroutine_handle<> waiter_;
  bool wakeQueued_ = false;
};

class POSUpdateHttpClient {
 public:
  explicit POSUpdateHttpClient(POSUpdateHttpOptions options = {});
  ~POSUpdateHttpClient();
  POSUpdateHttpClient(const POSUpdateHttpClient&) = delete;
  POSUpdateHttpClient& operator=(const POSUpdateHttpClient&) = delete;

  const POSUpdateHttpOptions& options() const { return options_; }
  // Straight to the network, no redirect followed, nothing but `headers` of ours.
  std::unique_ptr<POSUpdateExchange> get(const QUrl& url, const POSUpdateHeaders& headers,
                                         qint64 readBufferBytes = 0);
  // The body of a 200 answer, at most `maxBytes`; any other status fails as `badStatus`.
  QCoro::Task<QByteArray> fetch(QUrl url, POSUpdateHeaders headers, qint64 maxBytes);

 private:
  POSUpdateHttpOptions options_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

// The terminal's own data folder of this user, the downloads' folder goes in it.
QString posUpdateDataFolder();

// Whether a 206 answer's Content-Range ("bytes first-last/complete", complete may be "*") is
// well formed and starts at `offset`.
bool posContentRangeStartsAt(const QByteArray& value, qint64 offset);

class POSUpdateArtifactDownloader {
 public:
  using DataFolder = std::function<QString()>;
  static constexpr const char* kFolderName = "quorvane_pos_updates";
  // The most bytes read from the network before they go to the file.
  static constexpr qint64 kReadBufferBytes = 512 * 1024;

  POSUpdateArtifactDownloader(std::shared_ptr<POSUpdateHttpClient> client,
                              DataFolder dataFolder = posUpdateDataFolder);
  ~POSUpdateArtifactDownloader();

  // Cancels and awaits the download under way, then downloads, resuming a partial file of the
  // same name. Leaves the verified file, a partial file to resume, or nothing (checksum
  // mismatch).
  QCoro::Task<POSDownloadedArtifact> download(POSUpdateArtifact artifact,
                                              POSDownloadProgressCallback onProgress);
  // Stops the download under way, in its transfer or its checksum (it fails as cancelled), and
  // waits for it to let go of its files; the partial file stays, no verified file appears.
  // Nothing when no download runs.
  QCoro::Task<> cancel();
  bool transferring() const;

  // The file name a download URL's last segment is stored under.
  static QString sanitizedFileName(const QString& name);

  struct State;

 private:
  std::shared_ptr<POSUpdateHttpClient> client_;
  DataFolder dataFolder_;
  std::shared_ptr<State> state_;
};

}  // namespace pos
